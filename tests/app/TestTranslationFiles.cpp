// The shipped translation files against the program's own texts.
//
// English.csv lists every text the program shows: the texts the forms ask
// the translation hook for, and the literals the code looks up (tr_("..."),
// translating.convert(...)). Every other file in resources/lang must translate
// exactly those keys: none missing, none unknown, no empty translation, the
// same number of "{}" placeholders, strict UTF-8. A failure names the file and
// every bad key at once, so a new text added to English.csv shows as one list
// of keys to translate in each language.
#include "forms/aboutform.h"
#include "forms/mainform.h"
#include "forms/settingsform.h"
#include "utils/translating.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>
#include <QTranslator>
#include <QtTest>

namespace {

// The files are read from the source tree. The macro must be a string literal, as the compiler
// joins it with the rest of the path.
const QString kLangDir = QStringLiteral(SORVADEL_SOURCE_DIR "/resources/lang");

// The lookup's own normalisation: CR, LF and blanks off both ends, lower case.
QString norm(const QString &s)
{
    // b and e bound the part to keep, e being one past its end. " Login\r\n" gives b = 1 and e =
    // 6, hence "login". For a text of blanks only, b stops at e and the result is empty.
    int b = 0, e = s.size();
    auto trimmable = [](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char(' '); };
    while (b < e && trimmable(s.at(b))) ++b;
    while (e > b && trimmable(s.at(e - 1))) --e;
    return s.mid(b, e - b).toLower();
}

// Records every text the forms ask for in their contexts.
class RecordingTranslator : public QTranslator {
public:
    // Mutable because translate() is const in the base class.
    mutable QStringList texts;
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        // Texts asked for in other contexts, such as those of Qt's own widgets, are passed over.
        if (qstrcmp(context, "MainWindow") == 0 || qstrcmp(context, "Dialog") == 0)
            texts << QString::fromUtf8(source);
        // A null string means "no translation here", so Qt goes on to its usual fallback and the
        // recording changes no text.
        return QString();
    }
    // A QTranslator that has loaded no file counts as empty; this one has to count as filled
    // although it holds no data.
    bool isEmpty() const override { return false; }
};

// setupUi asks for the texts while it builds a form, so the forms need not be shown. A text used
// twice is listed twice.
QStringList formTexts()
{
    RecordingTranslator rec;
    QCoreApplication::installTranslator(&rec);
    {
        // The inner block destroys the forms before the translator is removed, so the
        // language-change event sent on removal finds none of them.
        QMainWindow w;
        Ui_MainWindow ui;
        ui.setupUi(&w);
        QDialog s;
        settings::Ui_Dialog sui;
        sui.setupUi(&s);
        QDialog a;
        about::Ui_Dialog aui;
        aui.setupUi(&a);
    }
    QCoreApplication::removeTranslator(&rec);
    return rec.texts;
}

// Turns \n and \t into their characters; any other escaped character stands for itself, as in \"
// and \\. A lone backslash at the very end is kept.
QString unescapeC(const QString &s)
{
    QString out;
    for (int i = 0; i < s.size(); ++i) {
        if (s.at(i) != QLatin1Char('\\') || i + 1 == s.size()) {
            out += s.at(i);
            continue;
        }
        // Stepping over the escaped character keeps it from being read again: two backslashes and
        // an n give one backslash and an n, not a line break.
        const QChar c = s.at(++i);
        out += c == QLatin1Char('n') ? QChar('\n') : c == QLatin1Char('t') ? QChar('\t') : c;
    }
    return out;
}

// A C string literal, and one handed straight to the translator (written
// without raw strings, which the meta-object compiler does not read).
const char *const kLiteral = "\"((?:[^\"\\\\\\n]|\\\\.)*)\"";
// The optional wrapper is a non-capturing group, so captured(1) is the literal in both patterns:
// tr_("Stop") and translating.convert(QStringLiteral("Stop")) both give Stop. A call that passes a
// variable does not match.
const char *const kLookup = "(?:\\btr_|\\.convert)\\(\\s*(?:(?:QStringLiteral|QLatin1String|QString::fromUtf8|QString)"
                            "\\s*\\(\\s*)?\"((?:[^\"\\\\\\n]|\\\\.)*)\"";

// The two members serve opposite checks: each text in lookedUp must be in English.csv, while a key
// of English.csv is accepted if it is in the wider literals. lookedUp keeps the spelling so that a
// failure can quote it.
struct SourceTexts {
    QStringList lookedUp;  // literals handed straight to the translator
    QSet<QString> literals; // every string literal, normalised
};

// Adjacent literals ("a" "b") are not joined: the program's texts are single
// literals.
SourceTexts sourceTexts()
{
    SourceTexts out;
    static const QRegularExpression literal(QString::fromLatin1(kLiteral));
    static const QRegularExpression lookup(QString::fromLatin1(kLookup));
    // Only these folders are searched, so a text in a new folder goes unnoticed until it is added
    // here. The forms' texts come from formTexts instead.
    for (const char *folder : {"app", "cli", "mail", "session", "text", "utils"}) {
        QDirIterator it(QStringLiteral(SORVADEL_SOURCE_DIR "/") + QLatin1String(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories); // mail/oauth and the like
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QString code = QString::fromUtf8(f.readAll());
            for (auto m = literal.globalMatch(code); m.hasNext();)
                out.literals.insert(norm(unescapeC(m.next().captured(1))));
            for (auto m = lookup.globalMatch(code); m.hasNext();)
                out.lookedUp << unescapeC(m.next().captured(1));
        }
    }
    return out;
}

// When error is set, rows is empty and the callers look no further.
struct LangFile {
    QString name;
    QList<QStringList> rows; // header dropped
    QString error;
};

LangFile readLangFile(const QString &path)
{
    LangFile lf{QFileInfo(path).fileName(), {}, {}};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        lf.error = f.errorString();
        return lf;
    }
    const QByteArray bytes = f.readAll();
    QTextCodec::ConverterState state;
    // The state counts invalid sequences, which a plain fromUtf8 would silently turn into
    // replacement characters.
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0) {
        lf.error = QStringLiteral("not valid UTF-8");
        return lf;
    }
    // Looked for in the raw bytes because decoding may drop the mark. It is valid UTF-8, so the
    // check above lets it through.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        lf.error = QStringLiteral("starts with a byte-order mark");
        return lf;
    }
    lf.rows = utils::parse_csv(text);
    // The header is dropped whatever it says. A file with nothing else has no rows and no error,
    // and every key then counts as missing.
    if (lf.rows.isEmpty()) lf.error = QStringLiteral("no header row");
    else lf.rows.removeFirst();
    return lf;
}

// A line break inside a key is shown as \n, so each key takes one line of the report.
QStringList quoted(const QStringList &keys)
{
    QStringList out;
    for (const QString &k : keys) out << QLatin1Char('"') + QString(k).replace(QLatin1Char('\n'), QLatin1String("\\n")) + QLatin1Char('"');
    return out;
}

// State captions the window compares without regard to case: within each
// group the translations must stay apart, or a click takes the wrong branch.
const QList<QStringList> kDistinctGroups = {
    {"Login", "Logout", "Please wait"},
    {"Extract", "Stop", "Stopping"},
    {"Email", "Zip Code", "Phone Number"},
};
// Names that read the same in every language.
const QStringList kKeptWords = {"Sorvadel", "IMAP", "Excel"};

// Everything wrong with one translation file, one entry per kind of fault.
QStringList problemsOf(const QString &path, const QStringList &englishKeys)
{
    const LangFile lf = readLangFile(path);
    if (!lf.error.isEmpty()) return {lf.name + QStringLiteral(": ") + lf.error};

    // Rows are matched without regard to case or outer blanks, but reported in the spelling of
    // English.csv.
    QHash<QString, QString> englishByNorm;
    for (const QString &k : englishKeys) englishByNorm.insert(norm(k), k);

    QHash<QString, QString> translation; // normalised key -> translation
    QStringList unknown, twice, single, empty, placeholders, spaces, kept;
    for (const QStringList &row : lf.rows) {
        if (row.isEmpty()) continue;
        const QString key = norm(row.at(0));
        if (!englishByNorm.contains(key)) {
            unknown << row.at(0);
            continue;
        }
        // The first row wins. After "Login,Anmelden", the row "login,Login" has the same
        // normalised key, so it is listed here and "Anmelden" stays.
        if (translation.contains(key)) {
            twice << row.at(0);
            continue;
        }
        if (row.size() < 2) {
            single << row.at(0);
            continue;
        }
        const QString &english = englishByNorm.value(key);
        const QString &t = row.at(1);
        // Stored before the checks below, so that a faulty translation is not reported as missing
        // too.
        translation.insert(key, t);
        if (t.trimmed().isEmpty()) empty << english;
        if (t.count(QLatin1String("{}")) != english.count(QLatin1String("{}"))) placeholders << english;
        // Blanks at the ends are accepted where the English text has them as well.
        if (t.trimmed() != t && english.trimmed() == english) spaces << english;
        for (const QString &w : kKeptWords)
            if (english.contains(w) && !t.contains(w)) kept << english;
    }
    QStringList missing;
    for (const QString &k : englishKeys)
        if (!translation.contains(norm(k)) && !single.contains(k)) missing << k;

    // A caption without a translation stands in as its English text. With Login as "Anmelden" and
    // Logout as "anmelden", the first group leaves two different texts out of three, which is a
    // clash.
    QStringList clashes;
    for (const QStringList &group : kDistinctGroups) {
        QSet<QString> seen;
        for (const QString &k : group) seen.insert(translation.value(norm(k), k).toLower());
        if (seen.size() != group.size()) clashes << group.join(QLatin1String(" / "));
    }

    QStringList problems;
    // An empty list adds nothing. Passing all three texts to one arg() call fills the places
    // together, so a "%1" inside a key is not taken for a place.
    auto report = [&](const QStringList &keys, const char *what) {
        if (!keys.isEmpty())
            problems << QStringLiteral("%1: %2:\n  %3").arg(lf.name, QLatin1String(what), quoted(keys).join(QLatin1String("\n  ")));
    };
    report(missing, "missing keys (add a row for each)");
    report(unknown, "keys that are not in English.csv");
    report(twice, "keys listed twice");
    report(single, "rows without a translation field");
    report(empty, "empty translations");
    report(placeholders, "translations whose number of {} placeholders differs");
    report(spaces, "translations with blanks at either end");
    report(kept, "translations that drop a name kept in every language (Sorvadel, IMAP, Excel)");
    report(clashes, "captions that must differ ignoring case but do not");
    return problems;
}


} // namespace

// initTestCase runs first and fills m_englishKeys, which the other tests only read; if it fails,
// Qt Test does not run them.
class TestTranslationFiles : public QObject {
    Q_OBJECT
    QStringList m_englishKeys;

private Q_SLOTS:
    void initTestCase()
    {
        const LangFile en = readLangFile(kLangDir + QStringLiteral("/English.csv"));
        QVERIFY2(en.error.isEmpty(), qPrintable(en.error));
        for (const QStringList &row : en.rows)
            if (!row.isEmpty()) m_englishKeys << row.at(0);
        QVERIFY(!m_englishKeys.isEmpty());
    }

    // English.csv holds every text the program asks for, and nothing else.
    void englishListsEveryProgramText()
    {
        QSet<QString> english;
        QStringList problems;
        for (const QString &k : m_englishKeys) {
            if (english.contains(norm(k))) problems << QStringLiteral("English.csv: key listed twice: \"%1\"").arg(k);
            english.insert(norm(k));
        }
        const QStringList forms = formTexts();
        const SourceTexts code = sourceTexts();
        // An empty list would let the search for missing texts pass with little or nothing
        // compared.
        QVERIFY(!forms.isEmpty());
        QVERIFY(!code.lookedUp.isEmpty());

        QStringList missing;
        for (const QString &t : forms + code.lookedUp)
            if (!english.contains(norm(t)) && !missing.contains(t)) missing << t;
        if (!missing.isEmpty())
            problems << QStringLiteral("English.csv lacks texts the program shows:\n  %1").arg(quoted(missing).join(QLatin1String("\n  ")));

        // All literals count here, not just those in lookups, because a text can reach the
        // translator through a variable.
        QSet<QString> known(code.literals);
        for (const QString &t : forms) known.insert(norm(t));
        QStringList unknown;
        for (const QString &k : m_englishKeys)
            if (!known.contains(norm(k))) unknown << k;
        if (!unknown.isEmpty())
            problems << QStringLiteral("English.csv has keys the program never shows:\n  %1").arg(quoted(unknown).join(QLatin1String("\n  ")));

        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void everyLanguageTranslatesEveryKey_data()
    {
        QTest::addColumn<QString>("path");
        const QStringList files = QDir(kLangDir).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
        for (const QString &f : files)
            if (f != QLatin1String("English.csv")) QTest::newRow(qPrintable(f)) << QDir(kLangDir).filePath(f);
        // The list includes English.csv, so fewer than two files means no translation. The empty
        // path makes the test skip.
        if (files.size() < 2) QTest::newRow("no translations") << QString();
    }
    void everyLanguageTranslatesEveryKey()
    {
        QFETCH(QString, path);
        if (path.isEmpty()) QSKIP("resources/lang holds no translation");
        const QStringList problems = problemsOf(path, m_englishKeys);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // The check itself catches what it is meant to catch.
    void checkFindsFaults_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // Holds only a few keys, so rows built on it report missing keys as well; the test
        // therefore looks for the expected phrase anywhere in the report. The keys used here,
        // Logout among them, must be in English.csv, or they would be reported as unknown instead.
        const QByteArray head = "English,Translation\nLogin,Anmelden\nVersion: {},Version {}\nSorvadel,Sorvadel\n";
        QTest::newRow("missing") << QByteArray(head) << "missing keys";
        QTest::newRow("unknown") << head + "Not a program text,x\n" << "not in English.csv";
        QTest::newRow("twice") << head + "login,Login\n" << "listed twice";
        QTest::newRow("one field") << head + "Logout\n" << "without a translation field";
        QTest::newRow("empty") << head + "Logout, \n" << "empty translations";
        QTest::newRow("placeholder") << QByteArray("h\nVersion: {},Version\n") << "placeholders";
        QTest::newRow("blank at end") << head + "Logout,Abmelden \n" << "blanks at either end";
        QTest::newRow("name dropped") << QByteArray("h\nProduct: Sorvadel,Produkt: Sorwadel\n") << "drop a name";
        QTest::newRow("clash") << head + "Logout,anmelden\n" << "must differ";
        QTest::newRow("bad UTF-8") << QByteArray("h\nLogin,Anm\xE9lden\n") << "not valid UTF-8";
        // A hex escape takes in every hex digit that follows, so the header after \xBF must not
        // begin with a digit or a letter from a to f.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFh\nLogin,Anmelden\n") << "byte-order mark";
    }
    void checkFindsFaults()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("Broken.csv")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closing writes out the buffered bytes before problemsOf opens the file by name.
        f.close();
        const QString problems = problemsOf(f.fileName(), m_englishKeys).join(QLatin1Char('\n'));
        QVERIFY2(problems.startsWith(QLatin1String("Broken.csv: ")), qPrintable(problems));
        QVERIFY2(problems.contains(expected), qPrintable(problems));
    }
};

// formTexts builds widgets, which need the QApplication that this macro creates.
QTEST_MAIN(TestTranslationFiles)
#include "TestTranslationFiles.moc"
