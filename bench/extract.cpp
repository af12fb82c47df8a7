// extract: runs the real extraction worker (the engine the window starts)
// against an IMAP server on port 993 and reports messages per second and the
// peak memory of the process.
#include "bench/bench.h"

#include "mail/workers/extractthread.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QMutex>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <sys/resource.h>

#include <cstdio>

namespace bench {
namespace {

// Reports a mistake in the arguments or their files and gives the exit status for it, so callers
// can write return fail(...). Status 2 keeps these apart from a run that started and ended badly,
// which gives 1.
int fail(const char *what)
{
    // Goes to stderr, so stdout carries nothing but the records of --print.
    std::fprintf(stderr, "extract: %s\n", what);
    return 2;
}

// The high-water mark of the whole process since it began. It never falls, so it also covers what
// was used before the worker started.
long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;  // kilobytes on Linux
}

// CPU time of all threads of the process, so the worker's share is counted although the main
// thread asks. Only the difference between two calls is meaningful for a run.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Whole seconds and microseconds are summed apart, then joined: 2 s with 250000 and 900000
    // microseconds gives 2 + 1.15 = 3.15.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A JSON string: quotes, backslashes and control characters escaped, the
// rest as UTF-8.
void appendJsonString(QByteArray &out, const QString &s)
{
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    for (const char c : utf8) {
        // char may be signed, and then the bytes of a non-ASCII letter are negative and would pass
        // the test for control characters below. As unsigned they are 0x80 or more and are copied
        // unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
}

} // namespace

// Checks every argument before any connection is made, runs one extraction to its end, and prints
// the figures to stderr. Returns 0 for a run that ended well, 1 for one that did not, and 2 for
// unusable arguments.
int runExtract(const QStringList &args)
{
    QString host, user, passwordFile, kind, fields, cafile, windowText, groupText, stopAfterText;
    QStringList labels;
    bool print = false;
    bool del = false;
    bool whole = false;  // lean reading off
    bool resume = false;  // continue the unfinished run of the same choices
    QString compressText = QStringLiteral("remote");
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Takes the argument after the option and moves i onto it, so the loop does not read it
        // again as an option or a label. Returns false when the option is the last argument.
        const auto value = [&](QString &out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        bool ok = true;
        if (a == QLatin1String("--host")) ok = value(host);
        else if (a == QLatin1String("--user")) ok = value(user);
        else if (a == QLatin1String("--password-file")) ok = value(passwordFile);
        else if (a == QLatin1String("--kind")) ok = value(kind);
        else if (a == QLatin1String("--fields")) ok = value(fields);
        else if (a == QLatin1String("--cafile")) ok = value(cafile);
        else if (a == QLatin1String("--window")) ok = value(windowText);
        else if (a == QLatin1String("--group")) ok = value(groupText);
        else if (a == QLatin1String("--stop-after")) ok = value(stopAfterText);
        else if (a == QLatin1String("--delete")) del = true;
        else if (a == QLatin1String("--whole")) whole = true;
        else if (a == QLatin1String("--resume")) resume = true;
        else if (a == QLatin1String("--compress")) ok = value(compressText);
        else if (a == QLatin1String("--print")) print = true;
        else if (a.startsWith(QLatin1String("--"))) return fail("unknown option");
        else labels << a;
        if (!ok) return fail("an option lacks its value");
    }
    if (host.isEmpty() || user.isEmpty() || passwordFile.isEmpty() || kind.isEmpty() || labels.isEmpty())
        return fail("--host, --user, --password-file, --kind and at least one LABEL are needed");

    matchers::DataKind dataKind;
    if (kind == QLatin1String("email")) dataKind = matchers::DataKind::Email;
    else if (kind == QLatin1String("zip")) dataKind = matchers::DataKind::Zip;
    else if (kind == QLatin1String("phone")) dataKind = matchers::DataKind::Phone;
    else return fail("--kind is email, zip or phone");
    // Stays true when an option is left out, as no conversion runs then. One flag serves all three
    // numbers because each failure returns at once.
    bool numberOk = true;
    const int window = windowText.isEmpty() ? extract::kDefaultWindow : windowText.toInt(&numberOk);
    if (!numberOk || window < 1) return fail("--window takes a whole number of at least 1");
    const int group = groupText.isEmpty() ? extract::kDefaultGroup : groupText.toInt(&numberOk);
    if (!numberOk || group < 1) return fail("--group takes a whole number of at least 1");
    // 0 means no limit: the message count is raised before it is compared, so it is never 0 there.
    const qint64 stopAfter = stopAfterText.isEmpty() ? 0 : stopAfterText.toLongLong(&numberOk);
    if (!numberOk || stopAfter < 0) return fail("--stop-after takes a whole number");
    using Compression = extract::Settings::Compression;
    Compression compression;
    if (compressText == QLatin1String("always")) compression = Compression::Always;
    else if (compressText == QLatin1String("off")) compression = Compression::Off;
    else if (compressText == QLatin1String("remote")) compression = Compression::Remote;
    else return fail("--compress takes always, remote or off");
    for (const QChar c : fields)
        if (!QStringLiteral("sftbcB").contains(c)) return fail("--fields takes the letters s f t b c B");

    QFile pf(passwordFile);
    if (!pf.open(QIODevice::ReadOnly)) return fail("cannot read the password file");
    // Editors usually end a file with a line break, which is not part of the password; only
    // trailing line breaks are cut, and spaces stay.
    QString password = QString::fromUtf8(pf.readAll());
    while (password.endsWith(QLatin1Char('\n')) || password.endsWith(QLatin1Char('\r'))) password.chop(1);

    // Adds the given certificates to the default ones instead of replacing them. This comes before
    // the worker starts, because a default configuration applies only to sockets created after it
    // is set.
    if (!cafile.isEmpty()) {
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(cafile, QSsl::Pem);
        if (certs.isEmpty()) return fail("no certificate in the CA file");
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.addCaCertificates(certs);
        QSslConfiguration::setDefaultConfiguration(conf);
    }

    registerRecordTypes();
    // All settings are written before start(), while no other thread can read them.
    ExtractThread t;
    t.endpoint.host = host;
    t.endpoint.account = user;
    t.endpoint.credential = imap::Credential::appPassword(password);
    t.labels = labels;
    t.kind = dataKind;
    t.fields = searchtext::fields_from_letters(fields);
    t.delafterextract = del;
    t.window = window;
    t.group = group;
    t.leanReading = !whole;
    t.compression = compression;
    t.resume = resume;

    // The worker's signals are taken in its own thread, as they come.
    qint64 messages = 0, values = 0;
    FinishResult finish;
    // --stop-after: the stop request the window's Stop button makes, once
    // that many messages are scanned.
    QObject::connect(&t, &ExtractThread::processitemsign, &t, [&](const ProgressInfo &) {
        // Tested for equality, so the request is made once, at exactly that message.
        if (++messages == stopAfter) t.needstop = true;
    }, Qt::DirectConnection);
    QObject::connect(&t, &ExtractThread::updateitemsign, &t, [&](const FoundItem &f) {
        // Counted with or without --print, so the totals of both kinds of run compare.
        ++values;
        if (!print) return;
        // Keys in record order; written by hand, as the worker's thread
        // waits for it.
        const QString subject = header_or_none(f.subject), from = header_or_none(f.from), to = header_or_none(f.to),
                      cc = header_or_none(f.cc), bcc = header_or_none(f.bcc);
        const std::pair<const char *, const QString *> fields[] = {
            {"data", &f.data}, {"label", &f.label}, {"subject", &subject}, {"from", &from},
            {"to", &to},       {"cc", &cc},         {"bcc", &bcc},         {"body", &f.body}};
        QByteArray line = "{";
        for (const auto &kv : fields) {
            // The line starts as a single brace, so a longer one already holds a pair and needs a
            // comma.
            if (line.size() > 1) line += ',';
            line += '"';
            line += kv.first;
            line += "\":";
            appendJsonString(line, *kv.second);
        }
        line += "}\n";
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    }, Qt::DirectConnection);
    QObject::connect(&t, &ExtractThread::finisedsign, &t, [&](const FinishResult &f) { finish = f; },
                     Qt::DirectConnection);

    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    t.start();
    // The main thread blocks here and runs no event loop, so queued signals would not be
    // delivered; hence the direct connections above. The counters and finish need no lock, as they
    // are read only after this returns.
    t.wait();
    const double seconds = clock.nsecsElapsed() / 1e9;
    // Pushes out the buffered records first, so they come before the figures when both streams go
    // to the same place.
    std::fflush(stdout);

    // The name shows the group size capped by the window: a window of 50 with a group of 200
    // prints as w50g50. Message sizes are in units of 1,000,000 bytes, the peak in units of 1024
    // KB.
    std::fprintf(stderr,
                 "%-10s %8lld messages %8.2f s %10.1f messages/s  cpu %6.2f s  peak %7.1f MB  %lld values  "
                 "%.2f MB of messages, %.2f MB read  status %s\n",
                 qPrintable(QStringLiteral("sorvadel-w%1g%2%3").arg(window).arg(qMin(group, window)).arg(whole ? "-whole" : "")),
                 static_cast<long long>(messages), seconds, seconds > 0 ? messages / seconds : 0.0,
                 cpuSeconds() - cpuBefore, peakRssKb() / 1024.0, static_cast<long long>(values),
                 finish.bytesFull / 1e6, finish.bytesRead / 1e6, finish.ok() ? "ok" : "bad");
    // A run that ended early can be continued with --resume.
    if (finish.resumable) std::fprintf(stderr, "  unfinished: --resume continues it\n");
    if (!finish.ok() && finish.failure) std::fprintf(stderr, "  %s\n", qPrintable(finish.failure->text));
    return finish.ok() ? 0 : 1;
}

} // namespace bench
