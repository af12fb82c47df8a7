// sorvadel-cli started as a process, as a script starts it: its argument
// errors, and against the test Dovecot the labels, each kind's values equal
// to the records the window's session gets for the same run (their figures
// as they stand at the end), the figures worked out by hand, the saved
// files read back by independent readers (the address book too), a refused
// login with its cause, the password the window stored, proxies, and Ctrl+C
// then --resume.
#include "common/configfile.h"
#include "common/maildir.h"
#include "common/testenv.h"
#include "mail/extract/contacts.h"
#include "mail/imap/utf7.h"
#include "session/session.h"
#include "text/failuretext.h"
#include "text/runtext.h"
#include "utils/confighelp.h"
#include "utils/csvwriter.h"
#include "utils/settingsstore.h"
#include "utils/translating.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(SORVADEL_BINARY_DIR "/sorvadel-cli");
const QString kUser = QStringLiteral("cliuser");
const QString kResumeUser = QStringLiteral("cliresume");
const QStringList kLabels = {QStringLiteral("INBOX"), QStringLiteral("Büro")};
const char *const kKeys[] = {"data", "label", "subject", "from", "to", "cc", "bcc", "body", "messages", "first_seen", "last_seen", "name"};
// The test Dovecot's accounts are fixed: the figures' mailbox is the resume
// test's, which seeds it anew.
const QString kContactsUser = kResumeUser;
constexpr int kUsage = 2, kLoginFailed = 3, kFailed = 1;

struct Ran {
    int status = -1;  // -1: crashed or did not end
    QByteArray out;
    QString err;
};

QString describe(const Ran &r)
{
    return QStringLiteral("status %1\nstdout: %2\nstderr: %3").arg(r.status).arg(testenv::shorten(QString::fromUtf8(r.out)), r.err);
}

QString iso(const std::optional<qint64> &moment)
{
    return moment ? contacts::iso_utc(*moment) : QString();
}

// A value's cells as the results table holds them, with its figures as
// files hold them.
QStringList cells(const FoundItem &f)
{
    return {f.data, f.label, header_or_none(f.subject), header_or_none(f.from), header_or_none(f.to),
            header_or_none(f.cc), header_or_none(f.bcc), f.body, QString::number(f.figures.messages),
            iso(f.figures.firstSeen), iso(f.figures.lastSeen), f.figures.name};
}

// JSON lines as cells; every line must be one object with exactly the keys,
// "messages" a number.
QList<QStringList> parseJsonLines(const QByteArray &out, QString *error)
{
    QList<QStringList> rows;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty()) continue;
        QJsonParseError pe;
        const QJsonObject o = QJsonDocument::fromJson(line, &pe).object();
        if (pe.error != QJsonParseError::NoError || o.size() != 12 || !o.value(QLatin1String("messages")).isDouble()) {
            *error = QStringLiteral("not a result line: ") + QString::fromUtf8(line);
            return {};
        }
        QStringList row;
        for (const char *k : kKeys) {
            const QJsonValue v = o.value(QLatin1String(k));
            row << (v.isDouble() ? QString::number(v.toInt()) : v.toString());
        }
        rows << row;
    }
    return rows;
}

// The cells as the CSV and XML readers give them back: a line end inside
// a cell reads as LF.
QList<QStringList> withLf(QList<QStringList> rows)
{
    for (QStringList &row : rows)
        for (QString &cell : row) cell.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return rows;
}

QByteArray mail(const QByteArray &headers, const QByteArray &body)
{
    return headers + "Message-ID: <" + QByteArray::number(qHash(headers + body)) + "@cli.example>\r\n\r\n" + body + "\r\n";
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_host, m_password, m_ca;

    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

    void writeConfig(const QByteArray &json) const
    {
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/.local/share")));
        QFile f(home() + QStringLiteral("/.local/share/Sorvadel_config.json"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
    }

    // The program with HOME in the test's folder (its configuration and
    // journal there), the credential store of ./test's D-Bus session.
    Ran run(const QStringList &args, int timeoutMs = 120000) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        p.setProcessEnvironment(env);
        p.start(kProgram, args);
        Ran r;
        if (!p.waitForStarted(10000) || !p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            r.err = QStringLiteral("did not end: ");
        }
        if (p.exitStatus() == QProcess::NormalExit) r.status = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err += QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // The options that reach the test Dovecot as `user`.
    QStringList account(const QString &user = kUser, const QString &passwordFile = QString()) const
    {
        return {QStringLiteral("--host"), m_host, QStringLiteral("--user"), user, QStringLiteral("--cafile"), m_ca,
                QStringLiteral("--password-file"), passwordFile.isEmpty() ? file(QStringLiteral("password")) : passwordFile};
    }

    // The values the window's session finds for the same run, with their
    // figures as they stand at its end.
    QList<QStringList> sessionValues(const RunRequest &request, const QString &user = kUser)
    {
        SettingsStore settings;
        Session s(settings);
        s.connectWorkers();
        QList<FoundItem> found;
        connect(&s, &Session::found, this, [&found](const FoundItem &f) { found << f; });
        connect(&s, &Session::figuresChanged, this, [&found](const FiguresUpdates &changed) {
            for (const FiguresUpdate &u : changed)
                if (u.index < found.size()) found[u.index].figures = u.figures;
        });
        QSignalSpy ended(&s, &Session::runEnded);
        if (!s.extract(Account{m_host, user, SignInWay::AppPassword, m_password}, request).started()) return {};
        if (!ended.wait(60000)) return {};
        QList<QStringList> rows;
        for (const FoundItem &f : found) rows << cells(f);
        return rows;
    }

    static RunRequest request(const QStringList &labels, matchers::DataKind kind, const QString &letters)
    {
        RunRequest r;
        for (const QString &l : labels) r.labels << QString::fromLatin1(imap::encodeMailboxName(l));
        r.shown = labels;
        r.kind = kind;
        r.fields = searchtext::fields_from_letters(letters);
        return r;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QFileInfo(kProgram).isExecutable());
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(home()));
        QFile pw(file(QStringLiteral("password")));
        QVERIFY(pw.open(QIODevice::WriteOnly));
        pw.write("secret\n");
        pw.close();
        QFile wrong(file(QStringLiteral("wrong")));
        QVERIFY(wrong.open(QIODevice::WriteOnly));
        wrong.write("Wr0ng\n");
        QFile plain(file(QStringLiteral("plainfile")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        QFile empty(file(QStringLiteral("empty")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.write("\r\n");
        QVERIFY(QDir().mkpath(file(QStringLiteral("folder.csv"))));
        // Services are optional here: the argument tests need none.
        m_host = testenv::env("SORVADEL_TEST_IMAP_HOST");
        m_password = testenv::env("SORVADEL_TEST_IMAP_PASSWORD");
        m_ca = testenv::env("SORVADEL_TEST_CA");
        if (m_host.isEmpty()) return;
        QVERIFY(testenv::trustTestCa());
        QVERIFY(maildir::reset(kUser));
        QVERIFY(maildir::createFolder(kUser, QStringLiteral("Büro")));
        QVERIFY(maildir::createFolder(kUser, QStringLiteral("Big")));
        const QByteArray messages[][2] = {
            {"From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nCc: carol@example.net\r\nSubject: Order 12345\r\n",
             "Call 555-123-4567 or write to dave@example.com; ship to 90210-1234."},
            {"From: eve@example.com\r\nTo: frank@example.com\r\n",  // no Subject, no Cc
             "Ring (212) 555 0199 at 10001, or ann@example.com again."},
        };
        for (const auto &m : messages) QVERIFY(!maildir::addMessage(kUser, QStringLiteral("INBOX"), mail(m[0], m[1])).isEmpty());
        QVERIFY(!maildir::addMessage(kUser, QStringLiteral("Büro"),
                                     mail("From: =?UTF-8?Q?J=C3=B6rg?= <joerg@example.de>\r\nTo: team@example.de\r\n"
                                          "Bcc: boss@example.de\r\nSubject: =?UTF-8?Q?B=C3=BCro?= 30301\r\n",
                                          "Tel 030.555.1234, joerg@example.de"))
                     .isEmpty());
        // More values than an .xls sheet holds, in a label of their own.
        QByteArray many;
        for (int i = 0; i < 65536; ++i) many += "v" + QByteArray::number(i) + "@x.io ";
        QVERIFY(!maildir::addMessage(kUser, QStringLiteral("Big"), mail("From: bulk@x.io\r\nSubject: many\r\n", many)).isEmpty());
    }

    // Bad arguments: the message and the usage on standard error, nothing
    // on standard output, the usage status, and nothing read.
    void argumentErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QString h = QStringLiteral("--host"), hv = QStringLiteral("imap.example.com"), u = QStringLiteral("--user"),
                      uv = QStringLiteral("me");
        QTest::newRow("no command") << QStringList{} << "No command given: labels or extract.";
        QTest::newRow("unknown command") << QStringList{"list"} << "Unknown command “list”";
        QTest::newRow("unknown option") << QStringList{"extract", "--colour", "INBOX"} << "Unknown option “--colour”.";
        QTest::newRow("option without its value") << QStringList{"labels", "--host"} << "The option --host needs a value.";
        QTest::newRow("no label") << QStringList{"extract", h, hv, u, uv} << "extract needs at least one LABEL";
        QTest::newRow("bad kind") << QStringList{"extract", "--kind", "fax", "INBOX"} << "--kind takes email, zip or phone, not “fax”.";
        QTest::newRow("bad field letters") << QStringList{"extract", "--fields", "sx", "INBOX"} << "--fields takes the letters";
        QTest::newRow("no field letters") << QStringList{"extract", "--fields=", "INBOX"} << "--fields takes the letters";
        QTest::newRow("extract's option on labels") << QStringList{"labels", "--delete"} << "The option --delete belongs to extract";
        QTest::newRow("a day that does not exist") << QStringList{"extract", "--since", "2023-02-29", "INBOX"}
                                                   << "--since takes a date written YYYY-MM-DD, for example 2024-03-31, not “2023-02-29”.";
        QTest::newRow("a date not written YYYY-MM-DD") << QStringList{"extract", "--before=1.3.2024", "INBOX"}
                                                       << "--before takes a date written YYYY-MM-DD";
        QTest::newRow("a date without its zeros") << QStringList{"extract", "--before", "2024-3-1", "INBOX"}
                                                  << "--before takes a date written YYYY-MM-DD";
        QTest::newRow("a span of no day") << QStringList{"extract", "--since", "2024-03-01", "--before", "2024-03-01", "INBOX"}
                                          << "--since 2024-03-01 is not before --before 2024-03-01";
        QTest::newRow("a span ending before it starts") << QStringList{"extract", "--before", "2024-01-01", "--since", "2024-03-01", "INBOX"}
                                                        << "--since 2024-03-01 is not before --before 2024-01-01";
        QTest::newRow("--output and --format") << QStringList{"extract", "--output", "a.csv", "--format", "csv", "INBOX"}
                                               << "--output and --format cannot be used together";
        QTest::newRow("proxy of another scheme") << QStringList{"labels", "--proxy", "ftp://proxy:21"} << "--proxy takes socks5://";
        QTest::newRow("proxy without a port") << QStringList{"labels", "--proxy", "socks5://me@proxy"} << "--proxy takes socks5://";
        // A proxy password is never taken on the command line, whatever
        // else is wrong with the value; the file gives it.
        const QString noPassword = QStringLiteral("--proxy takes no password: give it with --proxy-password-file FILE.");
        QTest::newRow("proxy with a password") << QStringList{"labels", h, hv, u, uv, "--proxy", "http://me:hunter2@proxy:3128"} << noPassword;
        QTest::newRow("proxy with an encoded password") << QStringList{"labels", "--proxy=socks5://me:hunter%32@proxy:1080"} << noPassword;
        QTest::newRow("proxy of another scheme with a password") << QStringList{"labels", "--proxy", "ftp://me:hunter2@proxy"} << noPassword;
        const QStringList withUser = {"labels", h, hv, u, uv, "--password-file", file(QStringLiteral("password")), "--proxy", "socks5://me@127.0.0.1:1080"};
        QTest::newRow("unreadable proxy password file")
            << withUser + QStringList{"--proxy-password-file", file(QStringLiteral("missing"))} << "cannot be read";
        QTest::newRow("empty proxy password file")
            << withUser + QStringList{"--proxy-password-file", file(QStringLiteral("empty"))} << "holds no password";
        QTest::newRow("proxy password file for a proxy without a user")
            << QStringList{"labels", h, hv, u, uv, "--proxy", "http://proxy:3128", "--proxy-password-file", file(QStringLiteral("password"))}
            << "--proxy-password-file is for a proxy with a user name";
        QTest::newRow("proxy password file without any proxy")
            << QStringList{"labels", h, hv, u, uv, "--proxy-password-file", file(QStringLiteral("password"))}
            << "--proxy-password-file is for a proxy with a user name";
        QTest::newRow("proxy password file for a SOCKS4 proxy")
            << QStringList{"labels", h, hv, u, uv, "--proxy", "socks4://me@proxy:1080", "--proxy-password-file", file(QStringLiteral("password"))}
            << "a SOCKS4 proxy takes a user name but no password";
        QTest::newRow("both passwords from standard input")
            << QStringList{"labels", h, hv, u, uv, "--password-file", "-", "--proxy", "http://me@proxy:3128", "--proxy-password-file", "-"}
            << "cannot both read standard input";
        QTest::newRow("no server") << QStringList{"labels", u, uv} << "No server: give --host";
        QTest::newRow("unreadable password file")
            << QStringList{"labels", h, hv, u, uv, "--password-file", file(QStringLiteral("missing"))} << "cannot be read";
        QTest::newRow("no certificate in the CA file")
            << QStringList{"labels", h, hv, u, uv, "--cafile", file(QStringLiteral("password"))} << "No certificate could be read";
        QTest::newRow("unwritable output file")
            << QStringList{"extract", h, hv, u, uv, "--password-file", file(QStringLiteral("password")),
                           "--output", file(QStringLiteral("plainfile/out.csv")), "INBOX"}
            << "cannot be written";
        QTest::newRow("output file that is a folder")
            << QStringList{"extract", h, hv, u, uv, "--password-file", file(QStringLiteral("password")), "--output",
                           file(QStringLiteral("folder.csv")), "INBOX"}
            << "is a folder";
    }
    void argumentErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        writeConfig(R"({"provider": ""})");
        const Ran r = run(args, 30000);
        QVERIFY2(r.status == kUsage, qPrintable(describe(r)));
        QVERIFY2(r.err.startsWith(QStringLiteral("sorvadel-cli: ")) && r.err.contains(message), qPrintable(r.err));
        QVERIFY2(r.err.contains(QLatin1String("Usage:\n  sorvadel-cli labels")), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        QVERIFY2(!r.err.contains(QLatin1String("hunter2")), "a proxy password was repeated");
    }

    // --help serves as the manual: every option it lists is in the man page
    // too, and the other way round; --version names the program.
    void helpAndManualAgree()
    {
        const Ran help = run({QStringLiteral("--help")}, 30000);
        QCOMPARE(help.status, 0);
        const QString text = QString::fromUtf8(help.out);
        QVERIFY(text.contains(QLatin1String("Exit status:")));
        QFile man(QStringLiteral(SORVADEL_SOURCE_DIR "/packaging/sorvadel-cli.1.in"));
        QVERIFY(man.open(QIODevice::ReadOnly));
        const QString page = QString::fromUtf8(man.readAll()).replace(QLatin1String("\\-"), QLatin1String("-"));
        const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*"));
        QSet<QString> inHelp, inPage;
        for (auto m = option.globalMatch(text); m.hasNext();) inHelp << m.next().captured();
        for (auto m = option.globalMatch(page); m.hasNext();) inPage << m.next().captured();
        QVERIFY(inHelp.size() >= 15);
        QCOMPARE(inHelp, inPage);
        const Ran version = run({QStringLiteral("--version")}, 30000);
        QCOMPARE(version.out, QByteArray("sorvadel-cli " SORVADEL_VERSION "\n"));
    }

    // The program is a core application: QtWidgets is not among its
    // libraries.
    void linksNoWidgets()
    {
        QProcess p;
        p.start(QStringLiteral("readelf"), {QStringLiteral("-d"), kProgram});
        if (!p.waitForStarted(10000)) QSKIP("readelf is not installed");
        QVERIFY(p.waitForFinished(30000));
        const QByteArray dynamic = p.readAllStandardOutput();
        QVERIFY(dynamic.contains("libQt5Core"));
        QVERIFY2(!dynamic.contains("libQt5Widgets"), dynamic.constData());
    }

    void labels()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        writeConfig("{}");
        const Ran r = run(QStringList{QStringLiteral("labels")} + account());
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
        QCOMPARE(lines.takeLast(), QString());
        lines.sort();
        QCOMPARE(lines, (QStringList{QStringLiteral("Big"), QStringLiteral("Büro"), QStringLiteral("INBOX")}));
    }

    // Each kind's JSON lines are the window session's records of the same
    // run, in order, a missing header as "None"; standard output holds
    // nothing else, the end of the run goes to standard error.
    void extractEqualsTheSession_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("letters");
        QTest::newRow("email, every field") << int(matchers::DataKind::Email) << "sftbcB";
        QTest::newRow("email, From and body") << int(matchers::DataKind::Email) << "fb";
        QTest::newRow("zip") << int(matchers::DataKind::Zip) << "sftbcB";
        QTest::newRow("phone") << int(matchers::DataKind::Phone) << "sb";
    }
    void extractEqualsTheSession()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        QFETCH(int, kind);
        QFETCH(QString, letters);
        writeConfig("{}");
        const auto k = matchers::DataKind(kind);
        const Ran r = run(QStringList{QStringLiteral("extract")} + account() +
                          QStringList{QStringLiteral("--kind"), QLatin1String(matchers::kind_name(k)), QStringLiteral("--fields"), letters} + kLabels);
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        QString error;
        const QList<QStringList> lines = parseJsonLines(r.out, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(r.out.startsWith("{\"data\":"));  // the keys in the table's order
        const QList<QStringList> expected = sessionValues(request(kLabels, k, letters));
        QVERIFY(expected.size() >= 3);
        QCOMPARE(lines, expected);
        QVERIFY2(r.err.contains(QLatin1String("The process has been completed.")), qPrintable(r.err));
        // Standard error is no terminal here: plain progress lines, one as
        // each label starts, and nothing that redraws a line.
        QVERIFY2(r.err.contains(QLatin1String("Label 1/2")) && r.err.contains(QLatin1String("Label 2/2")), qPrintable(r.err));
        QVERIFY2(!r.err.contains(QLatin1Char('\r')) && !r.err.contains(QLatin1Char('\x1b')), qPrintable(r.err));
    }

    // On a terminal the progress is one line drawn again in place and
    // cleared before the report at the end; the values still go to standard
    // output alone. script(1) gives the program a terminal.
    void progressLineOnATerminal()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        writeConfig("{}");
        const QString values = file(QStringLiteral("terminal.jsonl"));
        QStringList quoted;
        for (const QString &a : QStringList{kProgram, QStringLiteral("extract")} + account() + kLabels)
            quoted << QLatin1Char('\'') + a + QLatin1Char('\'');
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("script"), {QStringLiteral("-qec"), quoted.join(QLatin1Char(' ')) + QStringLiteral(" >'") + values + QLatin1Char('\''),
                                           QStringLiteral("/dev/null")});
        if (!p.waitForStarted(10000)) QSKIP("script(1) is not installed");
        QVERIFY(p.waitForFinished(120000));
        const QString terminal = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(p.exitCode() == 0, qPrintable(terminal));
        QVERIFY2(terminal.contains(QLatin1String("\rLabel 1/2")) && terminal.contains(QLatin1String("\x1b[K")), qPrintable(terminal));
        QVERIFY2(terminal.contains(QLatin1String("\r\x1b[KThe process has been completed.")), qPrintable(terminal));
        QString error;
        const QList<QStringList> lines = parseJsonLines(testenv::readAll(values), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(lines.size(), 9);
    }

    // CSV on standard output: a header row of the keys, the same values.
    void extractAsCsv()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        writeConfig("{}");
        const Ran r = run(QStringList{QStringLiteral("extract"), QStringLiteral("--quiet"), QStringLiteral("--format"),
                                      QStringLiteral("csv")} + account() + kLabels);
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));  // --quiet
        QList<QStringList> rows = utils::parse_csv(QString::fromUtf8(r.out));
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows.takeFirst(), (QStringList{"data", "label", "subject", "from", "to", "cc", "bcc", "body", "messages",
                                                "first_seen", "last_seen", "name"}));
        QCOMPARE(rows, withLf(sessionValues(request(kLabels, matchers::DataKind::Email, QStringLiteral("sftbcB")))));
    }

    // --output: the file the window's export writes, read back by
    // independent readers, with the window's header row.
    void outputFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("xlsx") << "out.xlsx";
        QTest::newRow("csv") << "out.CSV";
        QTest::newRow("another name gets .xlsx") << "report";
    }
    void outputFile()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        QFETCH(QString, name);
        writeConfig("{}");
        const QString path = file(name);
        const Ran r = run(QStringList{QStringLiteral("extract"), QStringLiteral("--output"), path} + account() + kLabels);
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        QVERIFY(r.out.isEmpty());
        QList<QStringList> rows;
        if (path.endsWith(QLatin1String(".CSV"))) {
            QByteArray bytes = testenv::readAll(path);
            QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
            rows = utils::parse_csv(QString::fromUtf8(bytes.mid(3)).replace(QLatin1String("\r\n"), QLatin1String("\n")));
        } else {
            SORVADEL_REQUIRE_PYTHON_MODULE("openpyxl", "python3-openpyxl");
            const QString xlsx = path.endsWith(QLatin1String(".xlsx")) ? path : path + QStringLiteral(".xlsx");
            QString error;
            const QJsonObject sheet = testenv::readXlsxSheet(xlsx, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            for (const QJsonValue &row : sheet.value(QStringLiteral("rows")).toArray()) {
                QStringList cellsRead;
                // openpyxl leaves the format's escapes as they are: a
                // body's CR reads as _x000D_.
                for (const QJsonValue &c : row.toArray())
                    cellsRead << c.toArray().at(1).toString().replace(QLatin1String("_x000D_"), QLatin1String("\r"));
                rows << cellsRead;
            }
        }
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows.takeFirst(), (QStringList{"Data", "Label", "Subject", "From", "To", "Cc", "Bcc", "Body", "Messages",
                                                "First seen", "Last seen", "Name"}));
        QCOMPARE(withLf(rows), withLf(sessionValues(request(kLabels, matchers::DataKind::Email, QStringLiteral("sftbcB")))));
    }

    // The figures of a small mailbox worked out by hand: one address in
    // three messages of two labels under two spellings of its name, Date
    // headers in three zones; the same run saved as an address book, and a
    // zip list refused before anything is read.
    void contactFigures()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        writeConfig("{}");
        QVERIFY(maildir::reset(kContactsUser));
        QVERIFY(maildir::createFolder(kContactsUser, QStringLiteral("Old")));
        const QByteArray inbox[] = {
            "Date: Tue, 05 Mar 2024 11:30:00 +0100\r\nFrom: \"Ann A.\" <ann@example.com>\r\nTo: bob@example.org\r\nSubject: one\r\n",
            "Date: Wed, 06 Mar 2024 09:00:00 -0500\r\nFrom: Ann <ann@example.com>\r\nTo: =?UTF-8?Q?B=C3=B6b_B?= <bob@example.org>\r\nSubject: two\r\n",
        };
        for (const QByteArray &h : inbox) QVERIFY(!maildir::addMessage(kContactsUser, QStringLiteral("INBOX"), mail(h, "Call 555-123-4567.")).isEmpty());
        QVERIFY(!maildir::addMessage(kContactsUser, QStringLiteral("Old"),
                                     mail("Date: Thu, 1 Feb 2024 08:00:00 +0000\r\nFrom: Ann <ann@example.com>\r\nCc: carol@example.net\r\nSubject: old\r\n",
                                          "hello"))
                     .isEmpty());
        const QStringList labels = {QStringLiteral("INBOX"), QStringLiteral("Old")};

        Ran r = run(QStringList{QStringLiteral("extract"), QStringLiteral("--quiet"), QStringLiteral("--fields"), QStringLiteral("ftc")} +
                    account(kContactsUser) + labels);
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        QString error;
        QMap<QString, QStringList> figures;  // value -> messages, first, last, name
        for (const QStringList &row : parseJsonLines(r.out, &error)) figures[row.at(0)] = row.mid(8);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(figures.value(QStringLiteral("ann@example.com")), (QStringList{"3", "2024-02-01T08:00:00Z", "2024-03-06T14:00:00Z", "Ann"}));
        QCOMPARE(figures.value(QStringLiteral("bob@example.org")), (QStringList{"2", "2024-03-05T10:30:00Z", "2024-03-06T14:00:00Z", "Böb B"}));
        QCOMPARE(figures.value(QStringLiteral("carol@example.net")), (QStringList{"1", "2024-02-01T08:00:00Z", "2024-02-01T08:00:00Z", ""}));
        QCOMPARE(figures.size(), 3);

        r = run(QStringList{QStringLiteral("extract"), QStringLiteral("--quiet"), QStringLiteral("--kind"), QStringLiteral("phone"),
                            QStringLiteral("--fields"), QStringLiteral("b"), QStringLiteral("--format"), QStringLiteral("csv")} +
                account(kContactsUser) + labels);
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        const QList<QStringList> phones = utils::parse_csv(QString::fromUtf8(r.out));
        QCOMPARE(phones.size(), 2);
        QCOMPARE(phones.at(1).at(0), QStringLiteral("555-123-4567"));
        QCOMPARE(phones.at(1).mid(8), (QStringList{"2", "2024-03-05T10:30:00Z", "2024-03-06T14:00:00Z", ""}));

        SORVADEL_REQUIRE_PYTHON_MODULE("vobject", "python3-vobject");
        const QString book = file(QStringLiteral("contacts.vcf"));
        r = run(QStringList{QStringLiteral("extract"), QStringLiteral("--quiet"), QStringLiteral("--fields"), QStringLiteral("ftc"),
                            QStringLiteral("--output"), book} + account(kContactsUser) + labels);
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        const QJsonArray cards = testenv::readVcards(book, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList read;
        for (const QJsonValue &c : cards)
            read << c[QStringLiteral("fn")][0].toString() + QStringLiteral(" / ") + c[QStringLiteral("email")][0].toString();
        read.sort();
        QCOMPARE(read, (QStringList{"Ann / ann@example.com", "Böb B / bob@example.org", "carol@example.net / carol@example.net"}));

        const QString zips = file(QStringLiteral("zips.vcf"));
        r = run(QStringList{QStringLiteral("extract"), QStringLiteral("--kind"), QStringLiteral("zip"), QStringLiteral("--output"), zips} +
                account(kContactsUser) + labels);
        QVERIFY2(r.status == kUsage && r.err.contains(QLatin1String("not zip codes")), qPrintable(describe(r)));
        QVERIFY(!QFileInfo::exists(zips));
    }

    // More values than an .xls sheet holds: an error, and no file.
    void xlsRowLimit()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        writeConfig("{}");
        const QString path = file(QStringLiteral("big.xls"));
        const Ran r = run(QStringList{QStringLiteral("extract"), QStringLiteral("--fields"), QStringLiteral("b"),
                                      QStringLiteral("--output"), path} + account() + QStringList{QStringLiteral("Big")});
        QVERIFY2(r.status == kFailed, qPrintable(describe(r)));
        QVERIFY2(r.err.contains(QLatin1String("A .xls file holds at most 65535 rows")), qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(path));
    }

    // A refused login: the login-failure status and the window's text with
    // its cause, for both commands.
    void wrongPassword_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("labels") << QStringList{"labels"};
        QTest::newRow("extract") << QStringList{"extract", "INBOX"};
    }
    void wrongPassword()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        QFETCH(QStringList, command);
        writeConfig("{}");
        SettingsStore settings;
        Session s(settings);
        s.connectWorkers();
        QSignalSpy ended(&s, &Session::loginEnded);
        QVERIFY(s.logIn(Account{m_host, kUser, SignInWay::AppPassword, QStringLiteral("Wr0ng")}).started());
        QVERIFY(ended.wait(20000));
        const std::optional<imap::Failure> failure = ended.at(0).at(0).value<LoginOutcome>().result.failure;
        QVERIFY(failure);
        const QString expected = failure_box_text(QString::fromUtf8(kLoginFailedText), failure, m_host);
        QVERIFY(expected.contains(QLatin1String("\n\n")));  // a cause below the first line

        const Ran r = run(QStringList{command.first()} + account(kUser, file(QStringLiteral("wrong"))) + command.mid(1));
        QVERIFY2(r.status == kLoginFailed, qPrintable(describe(r)));
        QVERIFY2(r.err.contains(expected), qPrintable(r.err + QStringLiteral("\nexpected:\n") + expected));
        QVERIFY(r.out.isEmpty());
    }

    // The server's certificate is checked: without --cafile the test CA is
    // not trusted, and the login fails with that cause before any password
    // is sent.
    void untrustedCertificate()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        writeConfig("{}");
        QStringList args = account();
        const int ca = args.indexOf(QStringLiteral("--cafile"));
        args.removeAt(ca + 1);
        args.removeAt(ca);
        const Ran r = run(QStringList{QStringLiteral("labels")} + args);
        QVERIFY2(r.status == kLoginFailed, qPrintable(describe(r)));
        QVERIFY2(r.err.contains(QString::fromUtf8(kLoginFailedText)) &&
                     r.err.contains(QLatin1String("The server's certificate could not be verified.")),
                 qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // Without --password-file the password the window stored is used, for
    // the window's own account and server only: it is never sent to
    // another account.
    void passwordStoredByTheWindow()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        writeConfig(QStringLiteral(R"({"provider": "%1", "imapaccount": "%2"})").arg(m_host, kUser).toUtf8());
        SettingsStore settings;
        set_apppass(settings, m_password);
        QCOMPARE(keychain_read(QString::fromLatin1(kApppassKey)).value, m_password);
        const QStringList ca{QStringLiteral("--cafile"), m_ca};

        Ran r = run(QStringList{QStringLiteral("labels")} + ca);
        QVERIFY2(r.status == 0 && r.out.contains("INBOX\n"), qPrintable(describe(r)));
        r = run(QStringList{QStringLiteral("labels"), QStringLiteral("--user"), QStringLiteral("spareuser")} + ca);
        QVERIFY2(r.status == kLoginFailed && r.err.contains(QLatin1String("No password for spareuser")), qPrintable(describe(r)));
        QVERIFY(keychain_delete(QString::fromLatin1(kApppassKey)));
    }

    // The proxy: the window's, "none" over it, --proxy with a user and the
    // password from --proxy-password-file (or for the window's own proxy
    // the one it stored); the stored password never goes to another proxy.
    // In the texts: USER, PORT of the authenticating SOCKS5, OPENPORT of
    // the open one.
    void proxies_data()
    {
        QTest::addColumn<QString>("window");       // the proxy settings' members
        QTest::addColumn<bool>("stored");          // the right password in the credential store
        QTest::addColumn<QString>("proxyArg");
        QTest::addColumn<QString>("passwordFile");  // "right", "wrong" or none
        QTest::addColumn<QString>("logVar");       // the log that grows, or empty
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");      // on standard error when not 0
        const QString windowAuth = QStringLiteral(R"("proxy_type": "SOCKS5", "proxy_port": "PORT", "proxy_user": "USER")");
        const QString authArg = QStringLiteral("socks5://USER@127.0.0.1:PORT");
        const QString loginFailed = QString::fromUtf8(kLoginFailedText);
        QTest::newRow("the window's proxy") << R"("proxy_type": "SOCKS5", "proxy_port": "OPENPORT")" << false << "" << ""
                                            << "SORVADEL_TEST_SOCKS_LOG" << 0 << "";
        QTest::newRow("none over a dead window proxy") << R"("proxy_type": "SOCKS5", "proxy_port": "1")" << false << "none" << ""
                                                       << "" << 0 << "";
        QTest::newRow("password from a file") << "" << false << authArg << "right" << "SORVADEL_TEST_SOCKSAUTH_LOG" << 0 << "";
        QTest::newRow("wrong password from a file") << "" << false << authArg << "wrong" << "" << kLoginFailed << loginFailed;
        QTest::newRow("the window's proxy, password from a file") << windowAuth << false << "" << "right"
                                                                  << "SORVADEL_TEST_SOCKSAUTH_LOG" << 0 << "";
        QTest::newRow("the window's proxy named, stored password") << windowAuth << true << authArg << ""
                                                                   << "SORVADEL_TEST_SOCKSAUTH_LOG" << 0 << "";
        QTest::newRow("another proxy gets no stored password")
            << windowAuth << true << "socks5://USER@localhost:PORT" << "" << "" << kLoginFailed << "No password for the proxy user";
        QTest::newRow("another user gets no stored password")
            << windowAuth << true << "socks5://someoneelse@127.0.0.1:PORT" << "" << "" << kLoginFailed << "No password for the proxy user";
    }
    void proxies()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        SORVADEL_SERVICE(proxyUser, "SORVADEL_TEST_PROXY_USER");
        SORVADEL_SERVICE(proxyPassword, "SORVADEL_TEST_SOCKSAUTH_PASSWORD");
        SORVADEL_SERVICE(authPort, "SORVADEL_TEST_SOCKSAUTH_PORT");
        SORVADEL_SERVICE(openPort, "SORVADEL_TEST_SOCKS_PORT");
        QFETCH(QString, window);
        QFETCH(bool, stored);
        QFETCH(QString, proxyArg);
        QFETCH(QString, passwordFile);
        QFETCH(QString, logVar);
        QFETCH(int, status);
        QFETCH(QString, message);
        const auto fill = [&](QString text) {
            return text.replace(QLatin1String("OPENPORT"), openPort).replace(QLatin1String("PORT"), authPort).replace(QLatin1String("USER"), proxyUser);
        };
        writeConfig((QLatin1Char('{') + fill(window) + QLatin1Char('}')).toUtf8());
        QVERIFY(set_proxy_password(stored ? proxyPassword : QString()));
        const QString log = logVar.isEmpty() ? QString() : testenv::env(logVar.toLatin1().constData());
        const qint64 before = log.isEmpty() ? 0 : QFileInfo(log).size();
        QStringList args = QStringList{QStringLiteral("labels")} + account(QStringLiteral("proxyuser"));
        if (!proxyArg.isEmpty()) args << QStringLiteral("--proxy") << fill(proxyArg);
        if (!passwordFile.isEmpty()) {
            const QString path = file(QStringLiteral("proxy-password"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write((passwordFile == QLatin1String("right") ? proxyPassword : QStringLiteral("wrong")).toUtf8() + "\r\n");
            f.close();
            args << QStringLiteral("--proxy-password-file") << path;
        }
        const Ran r = run(args);
        QVERIFY(set_proxy_password(QString()));
        QVERIFY2(r.status == status, qPrintable(describe(r)));
        if (status == 0) QVERIFY(r.out.contains("INBOX\n"));
        else QVERIFY2(r.err.contains(message), qPrintable(r.err));
        if (!log.isEmpty()) QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(log).size() > before, 3000);
    }

    // The program turns core dumps off before it reads any password: its
    // limit reads 0 while it waits for one on standard input, though it
    // was started with core dumps allowed.
    void noCoreDumps()
    {
        struct rlimit mine = {};
        QVERIFY(::getrlimit(RLIMIT_CORE, &mine) == 0);
        const struct rlimit allowed = {mine.rlim_max, mine.rlim_max};
        if (mine.rlim_max == 0 || ::setrlimit(RLIMIT_CORE, &allowed) != 0) QSKIP("core dumps cannot be allowed here");
        writeConfig("{}");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        p.setProcessEnvironment(env);
        p.start(kProgram, {QStringLiteral("labels"), QStringLiteral("--host"), QStringLiteral("imap.example.com"), QStringLiteral("--user"),
                           QStringLiteral("me"), QStringLiteral("--password-file"), QStringLiteral("-")});
        const bool started = p.waitForStarted(10000);
        ::setrlimit(RLIMIT_CORE, &mine);
        QVERIFY(started);
        const QString limits = QStringLiteral("/proc/%1/limits").arg(p.processId());
        const QRegularExpression off(QStringLiteral("^Max core file size +0 +0 "), QRegularExpression::MultilineOption);
        QTRY_VERIFY_WITH_TIMEOUT(off.match(QString::fromLatin1(testenv::readAll(limits))).hasMatch() ||
                                     p.state() == QProcess::NotRunning, 10000);
        const QString seen = QString::fromLatin1(testenv::readAll(limits));
        QVERIFY2(p.state() == QProcess::Running, "the program ended before it read the password");
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        QVERIFY2(off.match(seen).hasMatch(), qPrintable(seen));
        QCOMPARE(p.exitCode(), kUsage);  // no password came
    }

    // --since and --before: the server chooses the messages by the day their
    // Date header gives (its own zone, the time left aside), so the values
    // are exactly those of the messages inside, and the server's record of
    // the commands (rawlog) shows that nothing outside was fetched at all,
    // not even its size. The messages inside and outside alternate, so no
    // UID range can cover the inside ones alone.
    void sentSinceAndBefore()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        writeConfig("{}");
        const QString user = QStringLiteral("clispan");
        QVERIFY(maildir::reset(user));
        const QString rawlog = QFileInfo(maildir::userMaildir(user)).path() + QStringLiteral("/rawlog");
        QDir(rawlog).removeRecursively();
        struct Sent {
            const char *from;
            const char *date;
            bool inside;  // in [2024-01-01, 2024-03-01)
        };
        const Sent sent[] = {
            {"late-2023@span.example", "Sun, 31 Dec 2023 23:30:00 -0500", false},  // 2024 in UTC, not by its header
            {"first-day@span.example", "Mon, 1 Jan 2024 00:10:00 +1400", true},     // 2023 in UTC
            {"march@span.example", "Fri, 01 Mar 2024 00:00:00 +0000", false},
            {"february@span.example", "Thu, 15 Feb 2024 12:00:00 +0100", true},
            {"old@span.example", "Tue, 1 Mar 2022 09:00:00 +0000", false},
            {"last-day@span.example", "Thu, 29 Feb 2024 23:59:59 -1200", true},     // March in UTC
        };
        QStringList inside;
        int n = 0;
        for (const Sent &m : sent) {
            QVERIFY(!maildir::addMessage(user, QStringLiteral("INBOX"),
                                         mail(QByteArray("From: ") + m.from + "\r\nDate: " + m.date + "\r\nSubject: s" +
                                                  QByteArray::number(++n) + "\r\n",
                                              "hello"))
                         .isEmpty());
            if (m.inside) inside << QString::fromLatin1(m.from);
        }
        QVERIFY(QDir().mkpath(rawlog));
        QVERIFY(::chown(QFile::encodeName(rawlog).constData(), maildir::kMailUid, maildir::kMailGid) == 0 || ::geteuid() != 0);
        const Ran r = run(QStringList{QStringLiteral("extract"), QStringLiteral("--fields"), QStringLiteral("f"),
                                      QStringLiteral("--since"), QStringLiteral("2024-01-01"), QStringLiteral("--before=2024-03-01")} +
                          account(user) + QStringList{QStringLiteral("INBOX")});
        QStringList commands;
        for (const QString &f : QDir(rawlog).entryList({QStringLiteral("*.in")}, QDir::Files, QDir::Name)) {
            QFile in(rawlog + QLatin1Char('/') + f);
            QVERIFY(in.open(QIODevice::ReadOnly));
            commands += QString::fromLatin1(in.readAll()).split(QLatin1Char('\n'));
        }
        QDir(rawlog).removeRecursively();
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        QStringList found;
        for (const QByteArray &line : r.out.split('\n'))
            if (!line.isEmpty()) found << QJsonDocument::fromJson(line).object().value(QStringLiteral("data")).toString();
        found.sort();
        inside.sort();
        QCOMPARE(found, inside);

        QVERIFY2(!commands.filter(QStringLiteral("UID SEARCH SENTSINCE 1-Jan-2024 SENTBEFORE 1-Mar-2024")).isEmpty(),
                 qPrintable(commands.join(QLatin1Char('\n'))));
        // The UIDs are the places of the messages added: 2, 4 and 6 inside.
        static const QRegularExpression fetch(QStringLiteral("\\bUID FETCH (\\S+) "));
        QSet<int> fetched;
        for (const QString &c : commands) {
            const QRegularExpressionMatch m = fetch.match(c);
            if (!m.hasMatch()) continue;
            for (const QString &range : m.captured(1).split(QLatin1Char(','))) {
                const int lo = range.section(QLatin1Char(':'), 0, 0).toInt();
                const QString end = range.contains(QLatin1Char(':')) ? range.section(QLatin1Char(':'), 1, 1) : range;
                const int hi = end == QLatin1String("*") ? 99 : end.toInt();  // "*": the last, whatever it is
                for (int uid = lo; uid <= hi; ++uid) fetched << uid;
            }
        }
        QCOMPARE(fetched, (QSet<int>{2, 4, 6}));
    }

    // Ctrl+C stops the run as Stop does, with its own status; --resume then
    // gives the values of one whole run.
    void interruptThenResume()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        writeConfig("{}");
        constexpr int kMessages = 5000;
        QVERIFY(maildir::reset(kResumeUser));
        QString firstFile;
        for (int i = 1; i <= kMessages; ++i) {
            const QString path = maildir::addMessage(kResumeUser, QStringLiteral("INBOX"),
                                                     "From: shop@example.com\r\nTo: u" + QByteArray::number(i) + "@example.com\r\nSubject: n\r\n"
                                                     "Message-ID: <r" + QByteArray::number(i) + "@cli.example>\r\n\r\nhi\r\n");
            QVERIFY(!path.isEmpty());
            if (i == 1) firstFile = QFileInfo(path).fileName();
        }
        const QStringList args = QStringList{QStringLiteral("extract"), QStringLiteral("--fields"), QStringLiteral("t")} +
                                 account(kResumeUser) + QStringList{QStringLiteral("INBOX")};

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        p.setProcessEnvironment(env);
        p.start(kProgram, args);
        QVERIFY(p.waitForStarted(10000));
        // The values come at the end: the run is under way once its label
        // started and a moment went by.
        QByteArray progress;
        QTRY_VERIFY_WITH_TIMEOUT((progress += p.readAllStandardError()).contains("Label 1/1") || p.state() == QProcess::NotRunning, 60000);
        QTest::qWait(300);
        QVERIFY2(p.state() == QProcess::Running, "the run ended before it was stopped");
        QVERIFY(p.readAllStandardOutput().isEmpty());
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(progress + p.readAllStandardError());
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 128 + SIGINT, qPrintable(err));
        QVERIFY2(err.contains(QLatin1String("Stopped by you.")), qPrintable(err));
        QString error;
        const QList<QStringList> first = parseJsonLines(p.readAllStandardOutput(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!first.isEmpty() && first.size() < kMessages);

        // The first message goes: a run from the start would no longer find
        // its value, a continued run has it from the journal.
        const QString maildirRoot = maildir::userMaildir(kResumeUser);
        bool removed = false;
        for (const char *sub : {"/cur", "/new"})
            for (const QString &f : QDir(maildirRoot + QLatin1String(sub)).entryList({firstFile + QLatin1Char('*')}, QDir::Files))
                removed = QFile::remove(maildirRoot + QLatin1String(sub) + QLatin1Char('/') + f) || removed;
        QVERIFY(removed);

        const Ran resumed = run(QStringList{args.first(), QStringLiteral("--resume")} + args.mid(1));
        QVERIFY2(resumed.status == 0, qPrintable(describe(resumed)));
        const QList<QStringList> all = parseJsonLines(resumed.out, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(all.size(), kMessages);
        for (int i = 0; i < kMessages; ++i) QCOMPARE(all.at(i).at(0), QStringLiteral("u%1@example.com").arg(i + 1));
        QCOMPARE(all.mid(0, first.size()), first);
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "TestCli.moc"
