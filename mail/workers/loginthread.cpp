#include "mail/workers/loginthread.h"

#include "mail/imap/imapclient.h"
#include "mail/imap/signin.h"
#include "mail/imap/utf7.h"
#include "utils/diag.h"

#include <QTextCodec>

namespace {

// Strict UTF-8: folder names that are not valid UTF-8 fail the listing.
QString strictUtf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    const QString s = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        throw std::runtime_error("a folder name is not valid UTF-8");
    return s;
}

QString quotedList(const QStringList &names)
{
    QStringList parts;
    for (const QString &n : names) parts << QLatin1Char('"') + n + QLatin1Char('"');
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

void LoginThread::run()
{
    LoginResult result{true, {}, {}, std::nullopt};
    imap::Client client;
    try {
        diag::out(QStringLiteral("server= ") + endpoint.host);
        client.open(endpoint);
        const QByteArray reply = imap::log_in(client, endpoint);
        for (const QByteArray &line : reply.split('\n'))
            diag::out(QString::fromUtf8(line).trimmed());

        const std::vector<imap::ListEntry> entries = client.list(QString(), QStringLiteral("*"));
        if (entries.empty()) throw std::runtime_error("LIST: the reply holds no LIST response");
        for (const imap::ListEntry &e : entries) {
            // Names come from a real parse of each LIST response, quoted,
            // atom or literal alike; the encoded form is what SELECT sends,
            // the decoded one is what the window shows.
            const QString name = strictUtf8(e.name);
            if (name.isEmpty()) continue;
            const std::optional<QString> decoded = imap::decodeMailboxName(e.name);
            result.labels << name;
            result.display << (decoded ? *decoded : name);
        }
        diag::out(quotedList(result.display));
        client.logout();
    } catch (const imap::ImapError &e) {
        diag::error("login", e);
        client.abort();
        result = LoginResult{false, {}, {}, e.failure()};
    } catch (const std::exception &e) {
        diag::error("login", e);
        client.abort();
        result = LoginResult{false, {}, {}, std::nullopt};
    } catch (...) {
        diag::error("login", QStringLiteral("unknown failure"));
        client.abort();
        result = LoginResult{false, {}, {}, std::nullopt};
    }
    Q_EMIT finisedsign(result);
}
