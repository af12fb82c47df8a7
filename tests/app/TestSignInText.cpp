// Browser sign-in's texts: every kind the engine reports has its own text in
// the shipped English file, the facts fill its blanks, and the texts go
// through the translator.
#include "text/signintext.h"
#include "utils/translating.h"

#include <QSet>
#include <QtTest>

namespace {

// The first column of a row is the English text that serves as its key. The file is read from the
// source tree, so the tests check the file that is shipped and not an installed copy.
QSet<QString> englishKeys()
{
    const utils::translating english(QStringLiteral(SORVADEL_SOURCE_DIR "/resources/lang/English.csv"));
    QSet<QString> rows;
    for (const QStringList &row : english.get_all_items())
        if (!row.isEmpty()) rows.insert(row.first());
    return rows;
}

// The status is left empty for the kinds tested without one.
oauth::SaslFailure sasl(oauth::SaslFailureKind kind, const char *status = "")
{
    oauth::SaslFailure f;
    f.kind = kind;
    f.status = QString::fromLatin1(status);
    return f;
}

} // namespace

class TestSignInText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The translator is a global shared by the tests. Without a loaded table the texts come out in
    // English.
    void init() { translating.translated_text.reset(); }

    // Each kind its own text, every one a row of the shipped file (blanks
    // unfilled), so that each can be translated.
    void everyKindHasItsText()
    {
        const QSet<QString> rows = englishKeys();
        QSet<QString> distinct;
        // Walks the enum by number, so NotConfigured has to stay first, Network last and the
        // values between them without gaps. No facts are passed, which leaves each {} in place and
        // lets the text match its row.
        for (int k = int(oauth::ErrorKind::NotConfigured); k <= int(oauth::ErrorKind::Network); ++k) {
            const QString text = sign_in_error_text(oauth::make_error(oauth::ErrorKind(k)));
            QVERIFY2(rows.contains(text), qPrintable(text));
            distinct.insert(text);
        }
        // Two kinds sharing a text would make the set smaller than the number of kinds.
        QCOMPARE(distinct.size(), int(oauth::ErrorKind::Network) + 1);
        distinct.clear();
        for (oauth::SaslFailureKind k : {oauth::SaslFailureKind::InvalidToken, oauth::SaslFailureKind::InsufficientScope,
                                         oauth::SaslFailureKind::InvalidRequest, oauth::SaslFailureKind::Unreadable}) {
            QVERIFY2(rows.contains(sasl_failure_text(sasl(k))), qPrintable(sasl_failure_text(sasl(k))));
            distinct.insert(sasl_failure_text(sasl(k)));
        }
        QCOMPARE(distinct.size(), 4);
        // The kind Other puts the server's status into its text, so its row is checked here with
        // the blank unfilled.
        QVERIFY(rows.contains(QStringLiteral("The mail server refused the sign-in (status {}).")));
        const oauth::LoopbackPages pages = loopback_pages();
        for (const QString &page : {pages.complete, pages.notCompleted, pages.foreign, pages.badRequest, pages.notFound})
            QVERIFY2(rows.contains(page), qPrintable(page));
    }

    void factsFillTheBlanks()
    {
        // The facts fill the blanks in the order given: first the provider's name, then the name
        // of the missing setting.
        const QString text = sign_in_error_text(oauth::make_error(
            oauth::ErrorKind::NotConfigured, {QStringLiteral("Outlook"), QStringLiteral("oauth_microsoft_client_id")}));
        QVERIFY(text.contains(QStringLiteral("Outlook")));
        QVERIFY(text.contains(QStringLiteral("\"oauth_microsoft_client_id\"")));
        QVERIFY(!text.contains(QStringLiteral("{}")));
        QVERIFY(sign_in_error_text(oauth::make_error(oauth::ErrorKind::TimedOut, {QStringLiteral("5")}))
                    .contains(QStringLiteral("within 5 minutes")));
        QVERIFY(sign_in_error_text(oauth::make_error(oauth::ErrorKind::SignInExpired)).contains(QStringLiteral("sign in again")));
        QVERIFY(sasl_failure_text(sasl(oauth::SaslFailureKind::InvalidToken)).contains(QStringLiteral("sign in again")));
        // A server's status is cut to a few words.
        const QString status = sasl_failure_text(sasl(oauth::SaslFailureKind::Other, "500 and a very long story the server tells"));
        // The first 40 characters of the status are kept, which ends this one in the middle of
        // "tells".
        QVERIFY2(status.contains(QStringLiteral("(status 500 and a very long story the server tel).")), qPrintable(status));
    }

    // The texts are fetched after the table is loaded, so they must differ from the English
    // sentence and from the pages of a default LoopbackPages.
    void inTheChosenLanguage()
    {
        translating.load(QStringLiteral(SORVADEL_SOURCE_DIR "/resources/lang/Deutsch.csv"));
        const QString denied = sign_in_error_text(oauth::make_error(oauth::ErrorKind::Denied));
        QVERIFY(!denied.isEmpty());
        QVERIFY2(denied != QStringLiteral("Sign-in was cancelled in the browser: access to the mailbox was not allowed."),
                 qPrintable(denied));
        QVERIFY(loopback_pages().complete != oauth::LoopbackPages().complete);
        // Not reached when a check above fails; init() then clears the table before the next test.
        translating.translated_text.reset();
    }
};

// No widgets are involved, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestSignInText)
#include "TestSignInText.moc"
