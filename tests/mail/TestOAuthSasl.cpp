// The SASL side of browser sign-in: mechanism choice, the first responses
// of XOAUTH2 and OAUTHBEARER, and the server's error challenge.
#include "mail/oauth/oauthsasl.h"

#include <QtTest>

#include <stdexcept>

using oauth::SaslFailureKind;
using oauth::SaslMechanism;

// QTest::addColumn and QFETCH find a column's type through Qt's meta-type system, so both enums
// are declared to it. The macro has to stand at global scope, hence the full names despite the
// using lines above.
Q_DECLARE_METATYPE(oauth::SaslMechanism)
Q_DECLARE_METATYPE(oauth::SaslFailureKind)

class TestOAuthSasl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls the slot with the _data suffix first, then runs the slot of the same name once
    // per row. A row streams its values in the order in which the columns were added.
    void chooseMechanism_data()
    {
        QTest::addColumn<QStringList>("caps");
        QTest::addColumn<SaslMechanism>("mechanism");
        QTest::addColumn<bool>("initialResponse");
        // XOAUTH2 stands earlier in the list, yet OAUTHBEARER is expected: the choice follows a
        // preference between the mechanisms, not the order in which the server names them.
        QTest::newRow("Gmail: both, SASL-IR") << QStringList{"IMAP4rev1", "AUTH=XOAUTH2", "SASL-IR", "AUTH=OAUTHBEARER"}
                                              << SaslMechanism::OAuthBearer << true;
        QTest::newRow("Outlook: XOAUTH2 only") << QStringList{"IMAP4rev1", "AUTH=PLAIN", "AUTH=XOAUTH2", "SASL-IR"}
                                               << SaslMechanism::XOAuth2 << true;
        // A missing SASL-IR does not rule the mechanism out. It clears initialResponse, because
        // without that capability the first response may not go on the AUTHENTICATE line itself.
        QTest::newRow("no SASL-IR") << QStringList{"IMAP4rev1", "AUTH=XOAUTH2"} << SaslMechanism::XOAuth2 << false;
        QTest::newRow("any case") << QStringList{"auth=oauthbearer", "sasl-ir"} << SaslMechanism::OAuthBearer << true;
        // SASL-IR is advertised here, but with no usable mechanism initialResponse still has to be
        // false.
        QTest::newRow("passwords only") << QStringList{"IMAP4rev1", "AUTH=PLAIN", "SASL-IR"} << SaslMechanism::None << false;
        // The name after AUTH= must match as a whole; a prefix test would take XOAUTH2X for
        // XOAUTH2.
        QTest::newRow("a name that only begins alike") << QStringList{"AUTH=XOAUTH2X"} << SaslMechanism::None << false;
    }
    void chooseMechanism()
    {
        QFETCH(QStringList, caps);
        QFETCH(SaslMechanism, mechanism);
        QFETCH(bool, initialResponse);
        const oauth::SaslChoice c = oauth::choose_sasl(caps);
        QCOMPARE(c.mechanism, mechanism);
        QCOMPARE(c.initialResponse, initialResponse);
    }

    void firstResponses_data()
    {
        QTest::addColumn<SaslMechanism>("mechanism");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("token");
        // In the literals below, a \x01 before "auth" closes its string and lets the compiler join
        // the next one. A hex escape swallows each hex digit that follows, so \x01a would be the
        // single character 0x1a. The h of host and the p of port are no hex digits and need no
        // split.
        QTest::addColumn<QByteArray>("expected"); // the decoded bytes
        // The example of Google's XOAUTH2 description.
        QTest::newRow("XOAUTH2") << SaslMechanism::XOAuth2 << "someuser@example.com" << "" << 0
                                 << "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg"
                                 << QByteArray("user=someuser@example.com\x01" "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg\x01\x01");
        // RFC 7628 4.1.
        QTest::newRow("OAUTHBEARER") << SaslMechanism::OAuthBearer << "user@example.com" << "server.example.com" << 143
                                     << "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg=="
                                     << QByteArray("n,a=user@example.com,\x01host=server.example.com\x01port=143\x01"
                                                   "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01");
        // With an empty host and port 0 both fields drop out, instead of being sent as "host=" and
        // "port=0".
        QTest::newRow("OAUTHBEARER, no host or port") << SaslMechanism::OAuthBearer << "a" << "" << 0 << "t"
                                                      << QByteArray("n,a=a,\x01" "auth=Bearer t\x01\x01");
        // A comma ends a part of the "n,a=...," header and = starts an escape, so both are
        // replaced: a,b=c becomes a=2Cb=3Dc. Replacing the comma first and = afterwards would
        // spoil the result, turning =2C into =3D2C.
        QTest::newRow("OAUTHBEARER escapes , and = in the name") << SaslMechanism::OAuthBearer << "a,b=c" << "" << 0 << "t"
                                                                 << QByteArray("n,a=a=2Cb=3Dc,\x01" "auth=Bearer t\x01\x01");
        // The two bytes c3 a9 become one character in the QString and must come out as the same
        // two bytes; a Latin-1 conversion would send the single byte e9.
        QTest::newRow("non-ASCII name as UTF-8") << SaslMechanism::XOAuth2 << QString::fromUtf8("jos\xc3\xa9@example.com")
                                                 << "" << 0 << "t"
                                                 << QByteArray("user=jos\xc3\xa9@example.com\x01" "auth=Bearer t\x01\x01");
    }
    void firstResponses()
    {
        QFETCH(SaslMechanism, mechanism);
        QFETCH(QString, user);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, token);
        QFETCH(QByteArray, expected);
        // sasl_initial_response() returns base64, so the readable bytes of the row are encoded
        // before the comparison.
        QCOMPARE(oauth::sasl_initial_response(mechanism, user, host, port, token), expected.toBase64());
    }
    // The expected values are written out in base64 instead of being computed with toBase64(),
    // which pins field layout and encoding together. The function of each mechanism is called
    // directly, without the mechanism argument that firstResponses() passes.
    void publishedEncodings()
    {
        // Byte for byte as the two documents print them.
        QCOMPARE(oauth::xoauth2_initial_response(QStringLiteral("someuser@example.com"),
                                                 QStringLiteral("ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg")),
                 QByteArray("dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhk"
                            "SFJoZG1semRHRXVZMjl0Q2cBAQ=="));
        QCOMPARE(oauth::oauthbearer_initial_response(QStringLiteral("user@example.com"), QStringLiteral("server.example.com"),
                                                     143, QStringLiteral("vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==")),
                 QByteArray("bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9MTQzAWF1dGg9QmVhcmVyIHZGOWRmdDRxbVRj"
                            "Mk52YjNSbGNrQmhiSFJoZG1semRHRXVZMjl0Q2c9PQEB"));
    }

    // There is no column for a result, since each row must be refused with std::invalid_argument.
    void refusedInputs_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("token");
        QTest::newRow("empty name") << "" << "" << "t";
        // \x01 separates the fields of the response. Let through, this name would end its own
        // field early and place a second auth field ahead of the real one.
        QTest::newRow("separator in the name") << "a\x01" "auth=Bearer x" << "" << "t";
        QTest::newRow("line break in the name") << "a\r\nb" << "" << "t";
        QTest::newRow("separator in the token") << "a" << "" << "t\x01" "x";
        QTest::newRow("blank in the token") << "a" << "" << "t x";
        // The = sign is accepted as padding at the end of a token, as in the OAUTHBEARER row of
        // firstResponses_data(), but not with more characters after it.
        QTest::newRow("padding in the middle") << "a" << "" << "t=x";
        QTest::newRow("empty token") << "a" << "" << "";
        // Names may hold non-ASCII characters and go out as UTF-8; tokens may not.
        QTest::newRow("non-ASCII token") << "a" << "" << QString::fromUtf8("t\xc3\xa9");
        QTest::newRow("separator in the host") << "a" << "h\x01" "x" << "t";
    }
    // Runs each row against both mechanisms, apart from the host row. The check on the message
    // skips tokens under three characters, because a lone "t" turns up in ordinary words and an
    // empty string is contained in any text; "t x" and "t=x" are long enough to be looked for.
    void refusedInputs()
    {
        QFETCH(QString, user);
        QFETCH(QString, host);
        QFETCH(QString, token);
        for (SaslMechanism m : {SaslMechanism::XOAuth2, SaslMechanism::OAuthBearer}) {
            if (m == SaslMechanism::XOAuth2 && !host.isEmpty()) continue; // XOAUTH2 sends no host
            try {
                oauth::sasl_initial_response(m, user, host, 993, token);
                // Reached when nothing was thrown. An exception of another type is not caught
                // below and fails the test too.
                QFAIL("accepted");
            } catch (const std::invalid_argument &e) {
                // The reason never repeats the token.
                QVERIFY(token.size() < 3 || !QString::fromUtf8(e.what()).contains(token));
            }
        }
        // The other arguments are valid, so the refusal comes from the mechanism alone: None has
        // to throw, not return an empty response.
        QVERIFY_EXCEPTION_THROWN(oauth::sasl_initial_response(SaslMechanism::None, "a", "", 0, "t"), std::invalid_argument);
    }

    void errorAcknowledgement()
    {
        // After an error challenge the client still owes the server one reply before the exchange
        // ends. For XOAUTH2 that is an empty line, for OAUTHBEARER a single \x01 in base64.
        QCOMPARE(oauth::sasl_error_acknowledgement(SaslMechanism::XOAuth2), QByteArray());
        QCOMPARE(QByteArray::fromBase64(oauth::sasl_error_acknowledgement(SaslMechanism::OAuthBearer)), QByteArray("\x01"));
        QCOMPARE(oauth::sasl_mechanism_name(SaslMechanism::OAuthBearer), QByteArray("OAUTHBEARER"));
        QCOMPARE(oauth::sasl_mechanism_name(SaslMechanism::XOAuth2), QByteArray("XOAUTH2"));
    }

    void errorChallenges_data()
    {
        // The challenge is handed over as received, in base64; the first row even keeps its CR LF,
        // which the reader has to tolerate.
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<SaslFailureKind>("kind");
        QTest::addColumn<QString>("scope");
        // As the test Dovecot (2.3) sends them.
        QTest::newRow("Dovecot XOAUTH2") << QByteArray("eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJtYWlsIn0=\r\n")
                                         << SaslFailureKind::InvalidToken << "mail";
        QTest::newRow("Dovecot OAUTHBEARER") << QByteArray("eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=")
                                             << SaslFailureKind::InvalidToken << "";
        QTest::newRow("Gmail XOAUTH2") << QByteArray("eyJzdGV5vAUqIlP8UIWyAQIdS9ozoFJgEwzvHxKdwrRjCE1qRkWxAuKzy4FoWgsvdBF2aYG4Hx3rRThgJfglz5ynII5sr04jWq0=")
                                       << SaslFailureKind::InvalidToken << "https://mail.google.com/";
        // The kind comes from status and the scope from its own member; further members such as
        // openid-configuration must not disturb either.
        QTest::newRow("RFC 7628 insufficient_scope")
            << QByteArray("{\"status\":\"insufficient_scope\",\"scope\":\"example_scope\",\"openid-configuration\":\"https://example.com/.well-known/openid-configuration\"}").toBase64()
            << SaslFailureKind::InsufficientScope << "example_scope";
        // Numeric statuses map to the same kinds as the names: 403 like insufficient_scope, and
        // 400 like invalid_request below.
        QTest::newRow("403") << QByteArray("{\"status\":\"403\"}").toBase64() << SaslFailureKind::InsufficientScope << "";
        QTest::newRow("400") << QByteArray("{\"status\":\"400\"}").toBase64() << SaslFailureKind::InvalidRequest << "";
        QTest::newRow("invalid_request") << QByteArray("{\"status\":\"invalid_request\"}").toBase64() << SaslFailureKind::InvalidRequest << "";
        QTest::newRow("status as a number") << QByteArray("{\"status\":401}").toBase64() << SaslFailureKind::InvalidToken << "";
        // Other means the answer was understood but its status has no kind of its own; Unreadable
        // is for answers without a usable status.
        QTest::newRow("another status") << QByteArray("{\"status\":\"500\"}").toBase64() << SaslFailureKind::Other << "";
        QTest::newRow("not base64") << QByteArray("not base64!") << SaslFailureKind::Unreadable << "";
        QTest::newRow("base64 of text") << QByteArray("Authentication failed").toBase64() << SaslFailureKind::Unreadable << "";
        // The scope "x" is not reported, because without a status the whole answer counts as
        // unreadable.
        QTest::newRow("no status") << QByteArray("{\"scope\":\"x\"}").toBase64() << SaslFailureKind::Unreadable << "";
        QTest::newRow("a JSON array") << QByteArray("[\"401\"]").toBase64() << SaslFailureKind::Unreadable << "";
        QTest::newRow("empty challenge") << QByteArray("") << SaslFailureKind::Unreadable << "";
        // The status alone would give InvalidToken, so the size must decide. The JSON is 70025
        // bytes and its base64 form 93368 characters, both above 65536.
        QTest::newRow("over 64 KiB") << QByteArray("{\"status\":\"401\",\"pad\":\"" + QByteArray(70000, 'a') + "\"}").toBase64()
                                     << SaslFailureKind::Unreadable << "";
        // 40000 brackets make 53336 base64 characters, less than 64 KiB, so size is no ground for
        // refusal here. The reader must return normally in spite of the depth.
        QTest::newRow("nested deeply") << (QByteArray(20000, '[') + QByteArray(20000, ']')).toBase64().left(60000)
                                       << SaslFailureKind::Unreadable << "";
    }
    void errorChallenges()
    {
        QFETCH(QByteArray, challenge);
        QFETCH(SaslFailureKind, kind);
        QFETCH(QString, scope);
        const oauth::SaslFailure f = oauth::read_sasl_failure(challenge);
        QCOMPARE(f.kind, kind);
        // Where no scope is expected, a null and an empty QString both pass, since Qt compares
        // them as equal.
        QCOMPARE(f.scope, scope);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include below it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestOAuthSasl)
#include "TestOAuthSasl.moc"
