#include "mail/imap/provideranswers.h"

#include <QRegularExpression>

namespace imap {

namespace {

// Case-insensitive: the providers' texts are not fixed in their case.
bool has(const QByteArray &text, const char *needle)
{
    return text.toLower().contains(QByteArray(needle).toLower());
}

std::optional<quint32> number(const QByteArray &s)
{
    Value v;
    v.kind = Value::Kind::Atom;
    v.bytes = s;
    return v.number();
}

// Microsoft's servers answer a client that sends too much, with NO or BAD and
// a closing BYE after about ten such answers:
//   NO Request is throttled. Suggested Backoff Time: 299961 milliseconds
// (reported in the trackers of IMAP synchronisation tools, from 89117 to
// 299961 milliseconds).
std::optional<qint64> suggestedBackoff(const QByteArray &text)
{
    static const QRegularExpression re(QStringLiteral("Suggested Backoff Time:\\s*(\\d{1,12})\\s*milliseconds"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(text));
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toLongLong();
}

} // namespace

const char *signalName(ProviderSignal s)
{
    switch (s) {
    case ProviderSignal::None: return "none";
    case ProviderSignal::Throttled: return "throttled";
    case ProviderSignal::DailyCap: return "daily cap";
    case ProviderSignal::SessionExpired: return "session expired";
    case ProviderSignal::RateLimited: return "rate limited";
    case ProviderSignal::TooManyConnections: return "too many connections";
    case ProviderSignal::NeedsId: return "needs ID";
    case ProviderSignal::MessageLimit: return "message limit";
    }
    return "unknown";
}

bool ProviderAnswer::endsRun() const
{
    return signal == ProviderSignal::DailyCap || signal == ProviderSignal::SessionExpired
           || signal == ProviderSignal::RateLimited;
}

ProviderAnswer classify(Status status, const QByteArray &code, const QByteArray &codeArgs, const QByteArray &text)
{
    ProviderAnswer a;
    a.status = status;
    a.text = QString::fromUtf8(text).trimmed();
    if (status == Status::None) return a;
    const auto signal = [&](ProviderSignal s) {
        a.signal = s;
        return a;
    };

    // RFC 9738: "OK [MESSAGELIMIT 1000 23221]" ends a command that covered
    // only the messages from UID 23221 up; "NO [MESSAGELIMIT 1000]" refuses
    // one that names too many. Yahoo and AOL announce MESSAGELIMIT=1000.
    if (code == "MESSAGELIMIT") {
        const QList<QByteArray> args = codeArgs.simplified().split(' ');
        a.messageLimit = number(args.value(0));
        if (status == Status::Ok && args.size() > 1) a.lowestUid = number(args.value(1));
        return signal(ProviderSignal::MessageLimit);
    }
    // Gmail answers commands of a client that reads fast with
    //   OK Success [THROTTLED]
    // the code after the text, where no response code belongs; the command
    // itself was carried out.
    if (code == "THROTTLED" || text.contains("[THROTTLED]")) return signal(ProviderSignal::Throttled);
    if (const auto ms = suggestedBackoff(text)) {
        a.backoffMs = ms;
        return signal(ProviderSignal::Throttled);
    }
    if (has(text, "Request is throttled")) return signal(ProviderSignal::Throttled);
    // Gmail at its daily download cap (about 2.5 GB a day; then IMAP is
    // blocked for about a day):
    //   NO [OVERQUOTA] Account exceeded command or bandwidth limits.
    // This client never stores a message, so OVERQUOTA cannot be about the
    // mailbox's size.
    if (code == "OVERQUOTA") return signal(ProviderSignal::DailyCap);
    // Gmail ends long sessions, and sessions at the daily cap, with
    //   * BYE Session expired, please login again.
    if (status == Status::Bye && has(text, "Session expired")) return signal(ProviderSignal::SessionExpired);
    // Yahoo and AOL, before closing the connection:
    //   NO [LIMIT] CAPABILITY Rate limit hit.
    // [LIMIT] alone (RFC 5530) is any implementation limit, not a rate.
    if (code == "LIMIT" && has(text, "rate limit")) return signal(ProviderSignal::RateLimited);
    // Gmail refuses the sixteenth connection of an account (all its clients
    // together) at LOGIN or AUTHENTICATE with
    //   NO [ALERT] Too many simultaneous connections. (Failure)
    // and Dovecot with
    //   NO [UNAVAILABLE] Maximum number of connections from user+IP exceeded (mail_max_userip_connections=10)
    if (has(text, "Too many simultaneous connections") || has(text, "Maximum number of connections"))
        return signal(ProviderSignal::TooManyConnections);
    // 163.com, 126.com and yeah.net refuse SELECT (and EXAMINE) until the
    // client has sent ID after logging in:
    //   NO SELECT Unsafe Login. Please contact kefu@188.com for help
    if (status == Status::No && has(text, "Unsafe Login")) return signal(ProviderSignal::NeedsId);
    return a;
}

ProviderAnswer classify(const Response &r)
{
    if (r.kind == Response::Kind::Continuation) return {};
    return classify(r.status, r.code, r.codeArgs, r.text);
}

std::optional<quint32> messageLimit(const QList<QByteArray> &capabilities)
{
    for (const QByteArray &c : capabilities) {
        if (!c.startsWith("MESSAGELIMIT=")) continue;
        const auto n = number(c.mid(13));
        if (n && *n > 0) return n;
    }
    return std::nullopt;
}

} // namespace imap
