// What a failed login says below its first line, for each kind of failure:
// the cause comes from the failure's kind and details alone, servers' own
// words are shown cleaned and cut, and the texts go through the translator.
#include "text/failuretext.h"
#include "utils/translating.h"

#include <QtTest>

using imap::ErrorKind;
using imap::Failure;
using imap::Peer;

Q_DECLARE_METATYPE(Failure)

namespace {

const QString kFirst = QStringLiteral("Login failed. Make sure IMAP is enabled and the app password is correct.");

Failure make(ErrorKind kind, const QString &detail = QString(), Peer peer = Peer::Server)
{
    // The diagnostic text is never shown: a marker proves it.
    return Failure::of(kind, QStringLiteral("DIAGNOSTIC"), detail, peer);
}

Failure tls(QList<QSslError::SslError> errors)
{
    Failure f = make(ErrorKind::TlsFailed, QStringLiteral("The issuer certificate of a locally looked up certificate could not be found"));
    f.tlsErrors = errors;
    return f;
}

Failure viaProxy(ErrorKind kind, const QString &detail = QString())
{
    Failure f = make(kind, detail, Peer::Proxy);
    f.proxy = QStringLiteral("127.0.0.1:1");
    return f;
}

Failure noGreeting(std::optional<ErrorKind> cause, const QString &detail)
{
    Failure f = make(ErrorKind::NoGreeting, detail);
    f.cause = cause;
    return f;
}

Failure signIn(const QByteArray &challenge, const QString &detail)
{
    Failure f = make(ErrorKind::SignInRefused, detail);
    f.saslChallenge = challenge;
    return f;
}

} // namespace

class TestFailureText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { translating = utils::translating(); }

    void causes_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("cause");
        const QString host = QStringLiteral("mail.example.org");
        const QString authFailed = QStringLiteral("[AUTHENTICATIONFAILED] Authentication failed.");

        QTest::newRow("name not found") << make(ErrorKind::HostNotFound, QStringLiteral("no-such-host.invalid"))
                                        << "no-such-host.invalid"
                                        << "The server name “no-such-host.invalid” could not be found. Check the name and your internet connection.";
        QTest::newRow("no server at all") << make(ErrorKind::HostNotFound) << ""
                                          << "No mail server is given. Choose a provider or type the name of your mail server.";
        QTest::newRow("port refused") << make(ErrorKind::ConnectionRefused, QStringLiteral("Connection refused")) << host
                                      << "The mail server refused the connection on port 993 (IMAP over TLS). Check the server name and port.";
        QTest::newRow("timed out") << make(ErrorKind::TimedOut) << host
                                   << "The mail server did not answer within the time limit. Check your internet connection and the server name.";
        QTest::newRow("unknown authority and name")
            << tls({QSslError::UnableToGetLocalIssuerCertificate, QSslError::UnableToVerifyFirstCertificate, QSslError::HostNameMismatch})
            << host
            << "The server's certificate could not be verified. It was not issued by a certificate authority that this computer trusts. Sorvadel trusts the certificate authorities of the system's certificate store. It was issued for another name than “mail.example.org”.";
        QTest::newRow("expired") << tls({QSslError::CertificateExpired}) << host
                                 << "The server's certificate could not be verified. It has expired.";
        QTest::newRow("not yet valid, self-signed") << tls({QSslError::SelfSignedCertificate, QSslError::CertificateNotYetValid}) << host
                                 << "The server's certificate could not be verified. It was not issued by a certificate authority that this computer trusts. Sorvadel trusts the certificate authorities of the system's certificate store. It is not valid yet. Check the date and time of this computer.";
        QTest::newRow("revoked") << tls({QSslError::CertificateRevoked}) << host
                                 << "The server's certificate could not be verified. It has been revoked.";
        QTest::newRow("other certificate fault") << tls({QSslError::InvalidPurpose}) << host
                                 << "The server's certificate could not be verified. It is not valid.";
        QTest::newRow("no TLS on 993") << tls({}) << host
                                       << "A secure connection (TLS) to the server could not be set up. The server may not offer IMAP over TLS on port 993.";
        QTest::newRow("greeting never came") << noGreeting(ErrorKind::TimedOut, QStringLiteral("timed out waiting for the server")) << host
                                             << "The server accepted the connection but sent no IMAP greeting within the time limit. It may not offer IMAP over TLS on port 993.";
        QTest::newRow("greeting unreadable") << noGreeting(ErrorKind::ProtocolError, QStringLiteral("bad line")) << host
                                             << "The server accepted the connection but did not greet as an IMAP server does. It may not offer IMAP over TLS on port 993.";
        QTest::newRow("greeting BYE") << noGreeting(std::nullopt, QStringLiteral("not today")) << host
                                      << "The server turned the connection away. The server answered: “not today”";
        QTest::newRow("login refused") << make(ErrorKind::LoginRefused, authFailed) << host
                                       << "The server refused the login. The server answered: “[AUTHENTICATIONFAILED] Authentication failed.”";
        QTest::newRow("login refused, nothing said") << make(ErrorKind::LoginRefused) << host << "The server refused the login.";
        QTest::newRow("login refused at Gmail") << make(ErrorKind::LoginRefused, authFailed) << "imap.gmail.com"
            << "The server refused the login. The server answered: “[AUTHENTICATIONFAILED] Authentication failed.”\n\n"
               "Gmail accepts an app password (Google Account, Security, App passwords; it needs 2-Step Verification) or browser sign-in, which you can choose in the Account box.";
        QTest::newRow("login refused at Outlook") << make(ErrorKind::LoginRefused, QStringLiteral("LOGIN failed.")) << "OUTLOOK.office365.com"
            << "The server refused the login. The server answered: “LOGIN failed.”\n\n"
               "Outlook no longer accepts passwords from mail programs: choose browser sign-in in the Account box.";
        QTest::newRow("sign-in refused, token expired")
            << signIn(QByteArray("{\"status\":\"401\",\"schemes\":\"bearer\",\"scope\":\"https://mail.google.com/\"}").toBase64(),
                      QStringLiteral("[AUTHENTICATIONFAILED] Invalid credentials (Failure)"))
            << "imap.gmail.com"
            << "The mail server did not accept the sign-in: it was refused or has expired. Please sign in again. The server answered: “[AUTHENTICATIONFAILED] Invalid credentials (Failure)”";
        QTest::newRow("sign-in refused, no challenge") << signIn(QByteArray(), QStringLiteral("AUTHENTICATE failed.")) << host
            << "The mail server refused the sign-in. The server answered: “AUTHENTICATE failed.”";
        QTest::newRow("connection lost") << make(ErrorKind::ConnectionLost) << host
                                         << "The connection to the server broke off during the login.";
        QTest::newRow("unreadable answer") << make(ErrorKind::ProtocolError) << host
                                           << "The server sent an answer that could not be read.";
        QTest::newRow("LIST refused") << make(ErrorKind::CommandRefused, QStringLiteral("[SERVERBUG] cannot list now")) << host
            << "The server refused a command that the login needs. The server answered: “[SERVERBUG] cannot list now”";
        QTest::newRow("password with NUL") << make(ErrorKind::CannotSend, QStringLiteral("app password")) << host
            << "The app password holds a NUL character, which cannot be sent to a mail server. Type the password again.";
        QTest::newRow("account with NUL") << make(ErrorKind::CannotSend, QStringLiteral("account name")) << host
            << "The account name holds a NUL character, which cannot be sent to a mail server. Type the account name again.";
        QTest::newRow("not connected") << make(ErrorKind::NotConnected) << host << "";

        // The proxy as the failing peer.
        QTest::newRow("proxy refused connection") << viaProxy(ErrorKind::ConnectionRefused, QStringLiteral("Connection refused")) << host
            << "The proxy at 127.0.0.1:1 refused the connection. Check the proxy address and port in the settings.";
        QTest::newRow("proxy silent") << viaProxy(ErrorKind::TimedOut) << host
            << "The proxy at 127.0.0.1:1 did not answer within the time limit. Check the proxy settings.";
        QTest::newRow("proxy name not found") << viaProxy(ErrorKind::HostNotFound, QStringLiteral("proxy.invalid")) << host
            << "The proxy's name “proxy.invalid” could not be found. Check the proxy address in the settings.";
        QTest::newRow("proxy refused tunnel") << viaProxy(ErrorKind::ProxyRefused, QStringLiteral("403 Access violation")) << host
            << "The proxy at 127.0.0.1:1 refused to connect to the mail server. The proxy answered: “403 Access violation”";
        QTest::newRow("SOCKS proxy refused tunnel") << viaProxy(ErrorKind::ProxyRefused) << host
            << "The proxy at 127.0.0.1:1 refused to connect to the mail server.";
        QTest::newRow("proxy of another type") << viaProxy(ErrorKind::ProxyBadReply) << host
            << "The proxy at 127.0.0.1:1 did not answer as a proxy of the chosen type. Check the proxy type in the settings.";
        QTest::newRow("proxy port") << viaProxy(ErrorKind::ProxyInvalid, QStringLiteral("port")) << host
            << "The proxy port in the settings is not valid: it must be a whole number from 1 to 65535.";
        QTest::newRow("proxy address") << viaProxy(ErrorKind::ProxyInvalid, QStringLiteral("address")) << host
            << "The proxy address in the settings is not valid.";
        QTest::newRow("proxy type") << viaProxy(ErrorKind::ProxyInvalid, QStringLiteral("type")) << host
            << "The proxy type in the settings is not valid.";
    }
    void causes()
    {
        QFETCH(Failure, failure);
        QFETCH(QString, server);
        QFETCH(QString, cause);
        QCOMPARE(failure_cause(failure, server), cause);
        const QString box = failure_box_text(kFirst, failure, server);
        // Where the connection itself failed, its cause leads.
        const bool leads = failure.kind != ErrorKind::LoginRefused && failure.kind != ErrorKind::SignInRefused
                           && failure.kind != ErrorKind::ConnectionLost && failure.kind != ErrorKind::ProtocolError
                           && failure.kind != ErrorKind::CommandRefused && failure.kind != ErrorKind::CannotSend;
        QCOMPARE(box, cause.isEmpty() ? kFirst
                      : leads         ? cause + QStringLiteral("\n\n") + kFirst
                                      : kFirst + QStringLiteral("\n\n") + cause);
        QVERIFY(!box.contains(QLatin1String("DIAGNOSTIC")));
    }

    // A server of one's own may listen elsewhere: the port named is the one
    // the login used.
    void ownPortNamed()
    {
        const QString host = QStringLiteral("mail.example.org");
        QCOMPARE(failure_cause(make(ErrorKind::ConnectionRefused), host, 10993),
                 QStringLiteral("The mail server refused the connection on port 10993 (IMAP over TLS). Check the server name and port."));
        QCOMPARE(failure_box_text(kFirst, tls({}), host, 143),
                 QStringLiteral("A secure connection (TLS) to the server could not be set up. The server may not offer IMAP over TLS on port 143.\n\n") + kFirst);
    }

    void noFailureKeepsTheLine()
    {
        QCOMPARE(failure_box_text(kFirst, std::nullopt, QStringLiteral("imap.gmail.com")), kFirst);
    }

    // What a server says is its own text: control and direction characters
    // cannot break the box's lines or turn its text around, and a long
    // answer is cut.
    void serverWordsAreCleaned()
    {
        const QString said = QStringLiteral("[ALERT]\r\n  evil\u202Etxet\t\u0007") + QString(1000, QLatin1Char('x')) + QStringLiteral("END");
        const QString cause = failure_cause(make(ErrorKind::LoginRefused, said), QStringLiteral("mail.example.org"));
        QVERIFY2(cause.startsWith(QStringLiteral("The server refused the login. The server answered: “[ALERT] evil txet x")), qPrintable(cause));
        QVERIFY(!cause.contains(QLatin1Char('\n')) && !cause.contains(QChar(0x202E)) && !cause.contains(QChar(7)));
        QVERIFY(!cause.contains(QLatin1String("END")));
        QVERIFY(cause.endsWith(QStringLiteral("x…”")));
        QVERIFY(cause.size() < 400);
    }

    // The texts come through the translator; the server's words stay as said.
    void translated()
    {
        translating.load(QStringLiteral(SORVADEL_SOURCE_DIR "/resources/lang/Deutsch.csv"));
        QVERIFY(translating.translated_text.has_value());
        const QString cause = failure_cause(make(ErrorKind::LoginRefused, QStringLiteral("[AUTHENTICATIONFAILED] nope")),
                                            QStringLiteral("imap.gmail.com"));
        QVERIFY2(!cause.contains(QLatin1String("The server")), qPrintable(cause));
        QVERIFY(cause.contains(QLatin1String("[AUTHENTICATIONFAILED] nope")));
        QVERIFY(cause.contains(QLatin1String("\n\n")));

        // Chinese and Japanese sentences follow each other without a blank.
        translating.load(QStringLiteral(SORVADEL_SOURCE_DIR "/resources/lang/日本語.csv"));
        const QString jp = failure_cause(make(ErrorKind::LoginRefused, QStringLiteral("no")), QStringLiteral("mail.example.org"));
        QVERIFY2(jp.contains(QStringLiteral("。")) && !jp.contains(QStringLiteral("。 ")), qPrintable(jp));
    }
};

QTEST_GUILESS_MAIN(TestFailureText)
#include "TestFailureText.moc"
