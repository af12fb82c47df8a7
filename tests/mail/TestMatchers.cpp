// The three matchers against the worked tables and, side by side, against
// Python's re.findall on generated and adversarial texts.
#include "common/testenv.h"
#include "mail/extract/matchers.h"
#include "mail/extract/patterns.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

using matchers::DataKind;

Q_DECLARE_METATYPE(DataKind)

namespace {

QString cps(std::initializer_list<char32_t> list)
{
    const std::u32string s(list);
    return matchers::from_code_points(s.data(), s.size());
}

// Renders a text for a failure message: non-ASCII and controls as \x{...}.
QString visible(const QString &text)
{
    QString out;
    for (char32_t c : matchers::to_code_points(text)) {
        if (c >= 0x20 && c < 0x7F)
            out += QChar(static_cast<char16_t>(c));
        else
            out += QStringLiteral("\\x{%1}").arg(static_cast<uint>(c), 0, 16);
    }
    return out.size() > 300 ? out.left(300) + QStringLiteral("...") : out;
}

const char *kPython = "/usr/bin/python3";

// Runs re.findall with the program's own pattern texts over every text.
// Returns {"email": [[...], ...], "zip": ..., "phone": ...}.
QJsonObject pythonFindAll(const QStringList &texts, QString *error)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("texts.json"));
    QJsonObject patterns{{QStringLiteral("email"), default_email_regex},
                         {QStringLiteral("zip"), default_zipcode_regex},
                         {QStringLiteral("phone"), default_phone_regex}};
    QJsonObject doc{{QStringLiteral("patterns"), patterns}, {QStringLiteral("texts"), QJsonArray::fromStringList(texts)}};
    QFile f(in);
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(doc).toJson(QJsonDocument::Compact)) < 0) {
        *error = QStringLiteral("cannot write %1").arg(in);
        return {};
    }
    f.close();
    static const char script[] = R"PY(
import json, re, sys
with open(sys.argv[1], encoding="utf-8") as f:
    doc = json.load(f)
out = {}
for kind, pattern in doc["patterns"].items():
    rx = re.compile(pattern)
    out[kind] = [rx.findall(t) for t in doc["texts"]]
json.dump(out, sys.stdout)
)PY";
    QProcess p;
    p.start(QString::fromLatin1(kPython), {QStringLiteral("-c"), QString::fromLatin1(script), in});
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("python failed: %1").arg(QString::fromLocal8Bit(p.readAllStandardError()));
        return {};
    }
    QJsonParseError pe;
    const QJsonDocument result = QJsonDocument::fromJson(p.readAllStandardOutput(), &pe);
    if (pe.error != QJsonParseError::NoError) {
        *error = pe.errorString();
        return {};
    }
    return result.object();
}

// Texts rich in what the patterns hinge on: digits of many scripts, every
// white-space character, combining marks, numeric non-digits, letters of
// both cases and beyond ASCII, "@", ".", "-", parentheses.
QStringList generatedTexts(int count, unsigned seed)
{
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    static const char32_t zeros[] = {U'0', U'0', U'0', 0x0660, 0x06F0, 0x0966, 0x09E6, 0x0E50, 0xFF10, 0x1D7CE, 0x104A0};
    static const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20,
                                      0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                      0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
                                      // look-alikes that are not white space
                                      0x200B, 0x180E, 0xFEFF};
    static const char32_t specials[] = {U'@', U'@', U'.', U'.', U'-', U'-', U'+', U'_', U'(', U')', U'#', U',',
                                        0x0301, 0x0903, 0x20DD, // combining marks Mn, Mc, Me
                                        0x00B2, 0x00B3, 0x00B9, 0x2074, 0x00BD, 0x216B, 0x3007, 0x4E94, 0x2460,
                                        0x00E9, 0x00DF, 0x03A3, 0x02B0, 0x01C5, 0x00AA, 0x1D400, 0x4E2D, 0x00D7};
    const auto digit = [&]() { return zeros[pick(sizeof zeros / sizeof *zeros)] + static_cast<char32_t>(pick(10)); };
    const auto letter = [&]() {
        const int r = pick(10);
        return static_cast<char32_t>((r < 5 ? U'a' : U'A') + pick(26));
    };
    QStringList texts;
    for (int t = 0; t < count; ++t) {
        std::u32string s;
        const int pieces = 1 + pick(25);
        for (int p = 0; p < pieces; ++p) {
            switch (pick(9)) {
            case 0:
            case 1: { // digit run, sometimes mixing scripts
                const int len = 1 + pick(12);
                const char32_t zero = zeros[pick(sizeof zeros / sizeof *zeros)];
                for (int i = 0; i < len; ++i)
                    s += pick(6) ? zero + static_cast<char32_t>(pick(10)) : digit();
                break;
            }
            case 2:
                s += spaces[pick(sizeof spaces / sizeof *spaces)];
                break;
            case 3:
                s += specials[pick(sizeof specials / sizeof *specials)];
                break;
            case 4: { // word
                const int len = 1 + pick(8);
                for (int i = 0; i < len; ++i)
                    s += pick(8) ? letter() : specials[pick(sizeof specials / sizeof *specials)];
                break;
            }
            case 5: { // address-like
                const int a = 1 + pick(5), b = 1 + pick(6), c = pick(4);
                for (int i = 0; i < a; ++i)
                    s += pick(5) ? letter() : U'.';
                s += U'@';
                for (int i = 0; i < b; ++i)
                    s += pick(4) ? letter() : (pick(2) ? U'.' : digit());
                s += U'.';
                for (int i = 0; i < c; ++i)
                    s += pick(6) ? letter() : digit();
                break;
            }
            case 6: { // phone-like
                if (pick(3) == 0) {
                    s += U'(';
                    for (int i = 0; i < 3; ++i)
                        s += digit();
                    s += U')';
                    for (int i = pick(3); i > 0; --i)
                        s += spaces[pick(sizeof spaces / sizeof *spaces)];
                }
                const int groups = 1 + pick(3);
                for (int g = 0; g < groups; ++g) {
                    for (int i = 2 + pick(4); i > 0; --i)
                        s += digit();
                    if (pick(2))
                        s += pick(3) ? static_cast<char32_t>(U"-. "[pick(3)]) : spaces[pick(29)];
                }
                break;
            }
            case 7: { // zip-like
                s += pick(2) ? U' ' : specials[pick(sizeof specials / sizeof *specials)];
                for (int i = 4 + pick(3); i > 0; --i)
                    s += digit();
                if (pick(2)) {
                    s += U'-';
                    for (int i = 3 + pick(3); i > 0; --i)
                        s += digit();
                }
                break;
            }
            default:
                s += U", ";
                break;
            }
        }
        texts.append(matchers::from_code_points(s.data(), s.size()));
    }
    return texts;
}

// Long runs that make a naive backtracking search quadratic; small enough
// here for Python itself to answer in a moment.
QStringList adversarialTexts(int n)
{
    const QString letters(n, QLatin1Char('a'));
    const QString digits(n, QLatin1Char('7'));
    QStringList texts;
    texts << letters + QStringLiteral("@") + letters;
    texts << letters + QStringLiteral("@") + letters + QStringLiteral(".") + letters;
    texts << QStringLiteral("x@") + QString(n, QLatin1Char('.')) + QStringLiteral("a");
    texts << QStringLiteral("a@b.c").repeated(n / 5) + QStringLiteral("@");
    texts << QStringLiteral("a@").repeated(n / 2) + QStringLiteral("b.cc");
    texts << QStringLiteral("a.@.").repeated(n / 4) + QStringLiteral("zz");
    texts << QStringLiteral(" ") + digits;
    texts << QStringLiteral(" ") + digits + QStringLiteral("-") + digits;
    texts << QStringLiteral(" 12345-").repeated(n / 7);
    texts << QStringLiteral("(555)") + QString(n, QLatin1Char(' ')) + QStringLiteral("555-1234");
    texts << QStringLiteral("(555)").repeated(n / 5);
    texts << QStringLiteral("555-").repeated(n / 4);
    texts << QString(n / 2, QChar(0x0661)) + QString(n / 2, QChar(0x00A0));
    return texts;
}

} // namespace

class TestMatchers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void kindForPattern()
    {
        QCOMPARE(matchers::kind_for_pattern(default_email_regex), std::optional<DataKind>(DataKind::Email));
        QCOMPARE(matchers::kind_for_pattern(default_zipcode_regex), std::optional<DataKind>(DataKind::Zip));
        QCOMPARE(matchers::kind_for_pattern(default_phone_regex), std::optional<DataKind>(DataKind::Phone));
        // The unmended e-mail pattern and other texts are not known.
        QVERIFY(!matchers::kind_for_pattern(QStringLiteral(R"([a-z0-9\.\-+_]+@[a-z0-9\.\-+_]+\.[a-z]+)")));
        QVERIFY(!matchers::kind_for_pattern(QString()));
        QVERIFY(!matchers::kind_for_pattern(default_zipcode_regex + QStringLiteral(" ")));
    }

    void worked_data()
    {
        QTest::addColumn<DataKind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("values");
        const auto row = [](const char *name, DataKind k, const QString &text, const QStringList &values) {
            QTest::newRow(name) << k << text << values;
        };
        const DataKind E = DataKind::Email, Z = DataKind::Zip, P = DataKind::Phone;
        row("email angle", E, "Ann Lee <ann.lee@example.com>", {"ann.lee@example.com"});
        row("email capital first", E, "John@example.com", {"John@example.com"});
        row("email capital ending", E, "john@example.COM", {"john@example.COM"});
        row("email capitals", E, "John@Example.COM", {"John@Example.COM"});
        row("email final dot", E, "x@mail.example.com.", {"x@mail.example.com"});
        row("email two ats", E, "a@example.com@example.org", {"a@example.com"});
        row("email digit ending", E, "user@example.c0m", {"user@example.c"});
        row("email no dot", E, "user@localhost", {});
        row("email letter outside class", E, "café@example.com", {});
        row("email resumes after match", E, "a@b.cc@d.ee x@y.zz", {"a@b.cc", "x@y.zz"});
        row("email dot right after at", E, "a@.b.cc", {"a@.b.cc"});
        row("email dot then digit", E, "a@b.c1.2", {"a@b.c"});

        row("phone dashes", P, "555-123-4567", {"555-123-4567"});
        row("phone parens", P, "(555) 123 4567", {"(555) 123 4567"});
        row("phone dots", P, "555.123.4567", {"555.123.4567"});
        row("phone plain", P, "5551234567", {"5551234567"});
        row("phone country code", P, "+1 555-123-4567", {"555-123-4567"});
        row("phone 1-800", P, "1-800-555-0199", {"800-555-0199"});
        row("phone seven", P, "Call 555-1234 today", {"555-1234"});
        row("phone long tail", P, "(555) 123-45678", {"(555) 123-4567"});
        row("phone spaced dashes", P, "555 - 123 - 4567", {});
        row("phone fourteen digits", P, "12345678901234", {"1234567890"});
        row("phone seventeen digits", P, "12345678901234567", {"1234567890", "1234567"});
        row("phone zip plus four", P, "12345-6789", {"345-6789"});
        row("phone date", P, "2023-10-15", {});
        row("phone arabic-indic", P, cps({0x665, 0x665, 0x665, '-', 0x661, 0x662, 0x663, '-', 0x664, 0x665, 0x666, 0x667}),
            {cps({0x665, 0x665, 0x665, '-', 0x661, 0x662, 0x663, '-', 0x664, 0x665, 0x666, 0x667})});
        row("phone no-break space", P, cps({'5', '5', '5', 0xA0, '1', '2', '3', '4'}), {cps({'5', '5', '5', 0xA0, '1', '2', '3', '4'})});
        row("phone crlf split", P, "555\r\n123-4567", {"123-4567"});
        row("phone lf split", P, "555\n123-4567", {"555\n123-4567"});
        row("phone astral digits", P, cps({0x1D7D3, 0x1D7D3, 0x1D7D3, 0x1D7CF, 0x1D7D0, 0x1D7D1, 0x1D7D2}),
            {cps({0x1D7D3, 0x1D7D3, 0x1D7D3, 0x1D7CF, 0x1D7D0, 0x1D7D1, 0x1D7D2})});
        row("phone superscripts are no digits", P, cps({0xB2, 0xB2, 0xB2, '-', '1', '2', '3', '4'}), {});

        row("zip at position 0", Z, "12345", {});
        row("zip after blank", Z, "x 12345", {"12345"});
        row("zip plus four", Z, "ZIP 12345-6789.", {"12345-6789"});
        row("zip short tail", Z, " 12345-678", {"12345"});
        row("zip long tail", Z, " 12345-67890", {"12345", "67890"});
        row("zip start then tail", Z, "12345-67890 x", {"67890"});
        row("zip six digits", Z, " 123456 ", {});
        row("zip after letter", Z, "A12345 b", {});
        row("zip after hash", Z, "#12345", {"12345"});
        row("zip after underscore", Z, "_12345 ", {});
        row("zip two", Z, " 98765-4321,12345", {"98765-4321", "12345"});
        row("zip superscript before", Z, cps({' ', 0xB2, '1', '2', '3', '4', '5'}), {});
        row("zip fraction after", Z, cps({' ', '1', '2', '3', '4', '5', 0xBD}), {});
        row("zip roman numeral after", Z, cps({' ', '1', '2', '3', '4', '5', 0x216B}), {});
        row("zip combining mark after", Z, cps({' ', '1', '2', '3', '4', '5', 0x301}), {"12345"});
        row("zip devanagari", Z, cps({' ', 0x967, 0x968, 0x969, 0x96A, 0x96B}), {cps({0x967, 0x968, 0x969, 0x96A, 0x96B})});
    }

    void worked()
    {
        QFETCH(DataKind, kind);
        QFETCH(QString, text);
        QFETCH(QStringList, values);
        QCOMPARE(matchers::find_all(kind, text), values);
    }

    // Long runs answered in linear time: a backtracking search would take
    // minutes on these.
    void longRuns()
    {
        const int n = 1000000;
        const QString letters(n, QLatin1Char('a'));
        QCOMPARE(matchers::find_all(DataKind::Email, letters + QStringLiteral("@") + letters), QStringList());
        QCOMPARE(matchers::find_all(DataKind::Email, QStringLiteral("a@").repeated(n) + QStringLiteral("b.cc")).size(), 1);
        QCOMPARE(matchers::find_all(DataKind::Email, QStringLiteral("a@").repeated(n) + QStringLiteral("b.cc")).first(),
                 QStringLiteral("a@b.cc"));
        QCOMPARE(matchers::find_all(DataKind::Zip, QStringLiteral(" ") + QString(n, QLatin1Char('7'))), QStringList());
        QCOMPARE(matchers::find_all(DataKind::Phone, QString(n, QLatin1Char('7'))).size(), n / 10);
        QCOMPARE(matchers::find_all(DataKind::Phone, QStringLiteral("(555)") + QString(n, QLatin1Char(' ')) + QStringLiteral("x")),
                 QStringList());
    }

    // Our matchers and Python's re give the same values on every text.
    void sameAsPython()
    {
        if (!QFileInfo(QString::fromLatin1(kPython)).isExecutable()) {
            if (testenv::servicesRequired())
                QFAIL("/usr/bin/python3 is missing");
            QSKIP("/usr/bin/python3 is missing");
        }
        QStringList texts = generatedTexts(4000, 20240611u);
        texts += adversarialTexts(4000);
        QString error;
        const QJsonObject expected = pythonFindAll(texts, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        int mismatches = 0, values = 0;
        for (DataKind kind : {DataKind::Email, DataKind::Zip, DataKind::Phone}) {
            const QJsonArray perText = expected.value(QString::fromLatin1(matchers::kind_name(kind))).toArray();
            QCOMPARE(perText.size(), texts.size());
            for (int i = 0; i < texts.size(); ++i) {
                QStringList want;
                for (const QJsonValue &v : perText.at(i).toArray())
                    want << v.toString();
                const QStringList got = matchers::find_all(kind, texts.at(i));
                values += want.size();
                if (got != want && ++mismatches <= 10)
                    qWarning("%s #%d %s\n  ours:   %s\n  python: %s", matchers::kind_name(kind), i,
                             qPrintable(visible(texts.at(i))), qPrintable(visible(got.join(QStringLiteral(" | ")))),
                             qPrintable(visible(want.join(QStringLiteral(" | ")))));
            }
        }
        QCOMPARE(mismatches, 0);
        QVERIFY2(values > 3000, "the generated texts should yield values of every kind");
    }
};

QTEST_GUILESS_MAIN(TestMatchers)
#include "TestMatchers.moc"
