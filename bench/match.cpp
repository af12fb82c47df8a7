// match: runs one data-kind matcher over a UTF-8 text file and reports its
// throughput beside PCRE2-JIT and Python's re on the same pattern and file.
#include "bench/bench.h"

#include "mail/extract/matchers.h"
#include "mail/extract/patterns.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstdio>

using matchers::DataKind;

namespace bench {
namespace {

struct Figure {
    QString engine;
    double seconds = -1; // < 0: not measured
    qint64 values = 0;
    QByteArray digest; // SHA-1 of the values joined by "\n", UTF-8
    QString note;
};

QByteArray digestOf(const QStringList &values)
{
    return QCryptographicHash::hash(values.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha1).toHex();
}

// The pattern with the classes spelled out for PCRE2 (UTF + UCP): \s as the
// 29 white-space characters, \b over letters, numbers and "_". \d under UCP
// is already \p{Nd}.
QString pcrePattern(const QString &pattern)
{
    const QString space = QStringLiteral(
        R"(\x{9}-\x{d}\x{1c}-\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})");
    const QString word = QStringLiteral(R"([\p{L}\p{N}_])");
    QString p = pattern;
    p.replace(QStringLiteral(R"([-\.\s])"), QStringLiteral(R"([-\.)") + space + QStringLiteral("]"));
    p.replace(QStringLiteral(R"(\s)"), QStringLiteral("[") + space + QStringLiteral("]"));
    p.replace(QStringLiteral(R"(\b)"), QStringLiteral("(?:(?<=%1)(?!%1)|(?<!%1)(?=%1))").arg(word));
    return p;
}

Figure runPcre(const QString &pattern, const QByteArray &utf8, int runs)
{
    Figure f;
    f.engine = QStringLiteral("PCRE2-JIT");
    const QByteArray pat = pcrePattern(pattern).toUtf8();
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pat.constData()), static_cast<PCRE2_SIZE>(pat.size()),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK, &err, &errOffset, nullptr);
    if (!re) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(err, msg, sizeof msg);
        f.note = QStringLiteral("compile error at %1: %2").arg(errOffset).arg(reinterpret_cast<const char *>(msg));
        return f;
    }
    if (pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) != 0)
        f.note = QStringLiteral("no JIT");
    pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, nullptr);
    const auto *subject = reinterpret_cast<PCRE2_SPTR>(utf8.constData());
    const auto length = static_cast<PCRE2_SIZE>(utf8.size());
    const bool group = pcre2_get_ovector_count(md) > 1 && pattern.startsWith(QLatin1Char('('))
        && !pattern.startsWith(QStringLiteral("(?"));
    QStringList values;
    for (int r = 0; r < runs; ++r) {
        values.clear();
        QElapsedTimer t;
        t.start();
        PCRE2_SIZE offset = 0;
        while (offset <= length) {
            const int rc = pcre2_match(re, subject, length, offset, PCRE2_NO_UTF_CHECK, md, nullptr);
            if (rc < 0)
                break;
            const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
            const int g = group ? 1 : 0;
            values.append(QString::fromUtf8(utf8.constData() + ov[2 * g], static_cast<int>(ov[2 * g + 1] - ov[2 * g])));
            offset = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
        }
        const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
        if (f.seconds < 0 || s < f.seconds)
            f.seconds = s;
    }
    f.values = values.size();
    f.digest = digestOf(values);
    pcre2_match_data_free(md);
    pcre2_code_free(re);
    return f;
}

Figure runPython(const QString &pattern, const QString &file)
{
    Figure f;
    f.engine = QStringLiteral("Python re");
    static const char script[] = R"PY(
import hashlib, json, re, sys, time
with open(sys.argv[1], encoding="utf-8", newline="") as fh:
    text = fh.read()
rx = re.compile(sys.argv[2])
t = time.perf_counter()
values = rx.findall(text)
dt = time.perf_counter() - t
digest = hashlib.sha1("\n".join(values).encode("utf-8", "surrogatepass")).hexdigest()
print(json.dumps({"seconds": dt, "values": len(values), "digest": digest}))
)PY";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), file, pattern});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        f.note = QStringLiteral("python failed: ") + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        return f;
    }
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    f.seconds = o.value(QStringLiteral("seconds")).toDouble();
    f.values = o.value(QStringLiteral("values")).toInt();
    f.digest = o.value(QStringLiteral("digest")).toString().toLatin1();
    return f;
}

int usageError(const char *why)
{
    std::fprintf(stderr, "match: %s\nusage: sorvadel-bench match --kind email|zip|phone FILE [--print] [--runs N] "
                         "[--no-pcre] [--no-python]\n",
                 why);
    return 2;
}

} // namespace

int runMatch(const QStringList &args)
{
    QString kindName, file;
    bool print = false, pcre = true, python = true;
    int runs = 3;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--kind") && i + 1 < args.size())
            kindName = args.at(++i);
        else if (a == QLatin1String("--print"))
            print = true;
        else if (a == QLatin1String("--runs") && i + 1 < args.size())
            runs = qMax(1, args.at(++i).toInt());
        else if (a == QLatin1String("--no-pcre"))
            pcre = false;
        else if (a == QLatin1String("--no-python"))
            python = false;
        else if (!a.startsWith(QLatin1String("--")) && file.isEmpty())
            file = a;
        else
            return usageError(qPrintable(QStringLiteral("unexpected argument %1").arg(a)));
    }
    QString pattern;
    if (kindName == QLatin1String("email"))
        pattern = default_email_regex;
    else if (kindName == QLatin1String("zip"))
        pattern = default_zipcode_regex;
    else if (kindName == QLatin1String("phone"))
        pattern = default_phone_regex;
    else
        return usageError("--kind must be email, zip or phone");
    if (file.isEmpty())
        return usageError("no file given");
    const DataKind kind = *matchers::kind_for_pattern(pattern);

    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "match: cannot read %s\n", qPrintable(file));
        return 1;
    }
    const QByteArray utf8 = in.readAll();
    const QString text = QString::fromUtf8(utf8);
    const double mb = static_cast<double>(utf8.size()) / 1e6;

    Figure ours;
    ours.engine = QStringLiteral("sorvadel");
    QStringList values;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        values = matchers::find_all(kind, text);
        const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
        if (ours.seconds < 0 || s < ours.seconds)
            ours.seconds = s;
    }
    ours.values = values.size();
    ours.digest = digestOf(values);
    if (print) {
        const QByteArray out = values.join(QLatin1Char('\n')).toUtf8();
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        if (!values.isEmpty())
            std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    QVector<Figure> figures{ours};
    if (pcre)
        figures.append(runPcre(pattern, utf8, runs));
    if (python)
        figures.append(runPython(pattern, file));

    // Figures go to standard error when the values take standard output.
    FILE *report = print ? stderr : stdout;
    std::fprintf(report, "file %s: %.1f MB, kind %s, best of %d runs (Python: one run)\n", qPrintable(file), mb,
                 qPrintable(kindName), runs);
    std::fprintf(report, "%-10s %10s %10s %10s  %s\n", "engine", "MB/s", "seconds", "values", "same values");
    for (const Figure &f : figures) {
        if (f.seconds < 0) {
            std::fprintf(report, "%-10s %s\n", qPrintable(f.engine), qPrintable(f.note));
            continue;
        }
        std::fprintf(report, "%-10s %10.1f %10.3f %10lld  %s%s%s\n", qPrintable(f.engine), mb / f.seconds, f.seconds,
                     static_cast<long long>(f.values), f.digest == ours.digest ? "yes" : "NO",
                     f.note.isEmpty() ? "" : "  ", qPrintable(f.note));
    }
    return 0;
}

} // namespace bench
