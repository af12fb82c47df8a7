/*
 * Drives an IMAP session over one link: commands are queued in a pipeline, their bytes written to
 * the link, and arriving bytes fed back to the pipeline until a command's result can be taken.
 * Most operations check the connection, build a Command and pass it through run(), which submits,
 * waits and throws when the reply was lost; the fetch and store builders only return a Command for
 * the caller to submit. Link, pipeline and the selected flag change together: a failure goes
 * through lose(), which records it, closes the link and drops the selection. A connection is
 * opened first, and searching or expunging needs a selected mailbox.
 */
#include "mail/imap/imapclient.h"

#include "mail/imap/imapcodec.h"
#include "utils/globals.h"

#include <QDeadlineTimer>
#include <QHash>
#include <algorithm>
#include <deque>
#include <memory>

namespace imap {

namespace {

QString latin1(const QByteArray &b)
{
    return QString::fromLatin1(b);
}

// A reply the caller cannot go on with: BAD, or NO where only OK will do.
Failure refusal(const QByteArray &name, const Result &r, ErrorKind kind = ErrorKind::CommandRefused)
{
    // For BAD the pipeline's own description of the problem is preferred when there is one; the
    // server's text stands in otherwise. NO shows the server's text.
    const QString text = r.outcome == Outcome::Bad
                             ? QStringLiteral("%1 refused with BAD: %2")
                                   .arg(latin1(name), r.problem.isEmpty() ? latin1(r.tagged.respText) : r.problem)
                             : QStringLiteral("%1 refused: %2").arg(latin1(name), latin1(r.tagged.respText));
    Failure f = Failure::of(kind, text, latin1(r.tagged.respText));
    f.provider = r.provider.signal;
    return f;
}

[[noreturn]] void refused(const QByteArray &name, const Result &r, ErrorKind kind = ErrorKind::CommandRefused)
{
    throw ImapError(refusal(name, r, kind));
}

} // namespace

// Builds an IMAP sequence set: {5, 3, 4, 9, 3} is sorted and stripped of the repeated 3, then
// written as "3:5,9". An empty list gives an empty string, which is no valid set, so callers check
// for that where it can occur.
QByteArray uidSet(std::vector<quint32> uids)
{
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    QByteArray out;
    for (size_t i = 0; i < uids.size();) {
        // j walks to the last UID of a consecutive run. After sorting and removing duplicates the
        // largest quint32 can only be the last element, so the wrap of its successor to 0 is not
        // compared with anything.
        size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
        if (!out.isEmpty()) out += ',';
        out += QByteArray::number(uids[i]);
        if (j > i) out += ':' + QByteArray::number(uids[j]);
        i = j + 1;
    }
    return out;
}

// Cuts the list in the order given: five UIDs with perBatch 2 give batches of 2, 2 and 1. A
// perBatch of 0 or less counts as 1, since a step of 0 would loop for ever.
std::vector<std::vector<quint32>> uidBatches(const std::vector<quint32> &uids, int perBatch)
{
    const size_t n = size_t(qMax(1, perBatch));
    std::vector<std::vector<quint32>> out;
    for (size_t i = 0; i < uids.size(); i += n)
        out.emplace_back(uids.begin() + std::ptrdiff_t(i), uids.begin() + std::ptrdiff_t(qMin(uids.size(), i + n)));
    return out;
}

Client::Client() = default;

// Closes the link without a LOGOUT; a caller that wants an orderly end calls logout() first.
Client::~Client()
{
    abort();
}

// Both are asked because the pipeline can have failed, on unreadable data for instance, before the
// link is closed.
bool Client::isOpen() const
{
    return m_link.isOpen() && !m_pipe.failed();
}

// An earlier failure is kept, so that requireUsable() can still tell how the connection was lost
// instead of only that none is open.
void Client::abort()
{
    m_link.abort();
    if (!m_pipe.failed())
        m_pipe.fail(Failure::of(ErrorKind::NotConnected, QStringLiteral("no open connection to the server")));
    m_selected = false;
}

// The common end of a broken connection. The reason goes into the pipeline, where wait() and
// requireUsable() find it.
void Client::lose(const Failure &f)
{
    m_pipe.fail(f);
    m_link.abort();
    m_selected = false;
}

// lose() works on f first and only then is it moved into the exception, so both hold the full
// failure.
void Client::openFailed(Failure f)
{
    lose(f);
    throw ImapError(std::move(f));
}

void Client::flushOut()
{
    m_link.write(m_pipe.takeSendable());
}

// One round of work: write what may be sent, then read. Writing comes first, because a blocking
// read for the answer to a command still queued here would wait until the timeout.
void Client::pump(bool block)
{
    if (!m_link.isOpen()) {
        m_pipe.fail(Failure::of(ErrorKind::NotConnected, QStringLiteral("no open connection to the server")));
        return;
    }
    flushOut();
    readArrived(block);
}

void Client::readArrived(bool block)
{
    // The last callback tells the link whether the pipeline has failed, so that it need not go on
    // reading data nobody can interpret.
    const bool read = m_link.read(
        block, [this](const char *data, qint64 size) { m_pipe.receive(data, size); },
        [this] { return bool(m_pipe.failed()); });
    // Two kinds of failure are kept apart: here the link itself failed and is asked for the
    // reason; below, bytes arrived but the pipeline rejected them and its own reason is used.
    if (!read) {
        linkFailed();
        return;
    }
    if (m_pipe.failed()) lose(*m_pipe.failed());
}

void Client::linkFailed()
{
    // The link is told whether a BYE was seen, since a close after a BYE reads differently from
    // one without. For a timeout or a loss, the signal of an earlier alert is attached as the
    // provider's likely reason.
    Failure f = m_link.failure(m_pipe.state().bye);
    if (f.kind == ErrorKind::TimedOut || f.kind == ErrorKind::ConnectionLost) f.provider = m_pipe.state().alert.signal;
    lose(f);
}

// Waits while the connection stays served. The result says whether the time ran out: a stop
// request or a lost connection normally ends it early with false. Callers that go on to use the
// connection still have to check it.
bool Client::pause(qint64 ms, const std::function<bool()> &stop)
{
    constexpr int kSliceMs = 100;  // how soon a stop request is seen
    QDeadlineTimer until(qMax<qint64>(0, ms));
    m_pipe.setPaused(true);
    while (isOpen() && !until.hasExpired() && !(stop && stop())) {
        flushOut();  // continuation answers still go out
        // With 5000 ms left the wait is 100 ms, with 40 ms left it is 40 ms, so the pause does not
        // overrun its time by a whole slice.
        const int slice = int(qBound<qint64>(0, until.remainingTime(), kSliceMs));
        // Silence is no failure here: the server owes us nothing.
        if (!m_link.waitReadable(slice)) {
            // linkFailed() closes the connection, so the loop condition ends the loop. Leaving
            // through it rather than returning lets the pipeline come out of its paused state
            // below.
            linkFailed();
            continue;
        }
        readArrived(false);
    }
    m_pipe.setPaused(false);
    return until.hasExpired();
}

void Client::open(const QString &host, const netstate::Snapshot &snap)
{
    openAt(host, kImapsPort, snap.proxy, netstate::effectiveTimeoutMs(snap));
}

void Client::open(const Endpoint &endpoint)
{
    openAt(endpoint.host, endpoint.port, endpoint.proxy, endpoint.timeoutMs);
}

// Shared by both open() forms. It returns once an acceptable greeting has been read; otherwise it
// throws ImapError.
void Client::openAt(const QString &host, quint16 port, const std::optional<netstate::Proxy> &proxy, int timeoutMs)
{
    abort();
    // A new pipeline drops the commands, state and failure of the previous connection. The limits
    // are kept in the client so that they can be given to it again.
    m_pipe = Pipeline(m_limits);
    try {
        m_link.open(host, port, proxy, timeoutMs);
    } catch (const ImapError &e) {
        // Recorded as well as thrown, so that a later call on this client can report why the
        // connection could not be made.
        m_pipe.fail(e.failure());
        throw;
    }

    while (!m_pipe.greeting() && !m_pipe.failed()) pump(true);
    if (!m_pipe.greeting()) {
        Failure f = *m_pipe.failed();
        // A connection that broke, timed out or sent nonsense before greeting becomes NoGreeting,
        // with the original kind in cause and its text in detail. Failures of other kinds pass
        // unchanged.
        if (f.kind == ErrorKind::ProtocolError || f.kind == ErrorKind::ConnectionLost || f.kind == ErrorKind::TimedOut) {
            // The old text and kind are saved before the lines below overwrite them.
            f.detail = f.text;
            f.cause = f.kind;
            f.kind = ErrorKind::NoGreeting;
            f.text = QStringLiteral("no server greeting: %1").arg(f.detail);
        }
        openFailed(std::move(f));
    }
    const Response &g = *m_pipe.greeting();
    // OK and PREAUTH are accepted; a BYE greeting, for instance, ends here. The server's text is
    // cut to 200 bytes because its length is up to the server.
    if (g.kind != Response::Kind::Untagged || (g.status != Status::Ok && g.status != Status::Preauth))
        openFailed(Failure::of(ErrorKind::NoGreeting,
                               QStringLiteral("server greeting is not OK: %1").arg(QString::fromUtf8(g.respText.left(200))),
                               QString::fromUtf8(g.respText.left(200))));
}

// The checks run from the most telling to the least: a recorded loss first, then a missing
// connection, then a missing selection. Each message starts with the command that could not run.
void Client::requireUsable(const char *cmd, bool needsSelection) const
{
    if (m_pipe.failed() && m_pipe.failed()->kind != ErrorKind::NotConnected) {
        // The connection was lost: say how.
        Failure f = *m_pipe.failed();
        f.text = QStringLiteral("%1: %2").arg(QLatin1String(cmd), f.text);
        throw ImapError(std::move(f));
    }
    if (!m_link.isOpen() || m_pipe.failed())
        throw ImapError(ErrorKind::NotConnected, QStringLiteral("%1: no open connection to the server").arg(QLatin1String(cmd)));
    if (needsSelection && !m_selected)
        throw ImapError(ErrorKind::NotConnected, QStringLiteral("%1: no mailbox selected").arg(QLatin1String(cmd)));
}

void Client::setLimits(Pipeline::Limits limits)
{
    // Kept for the pipeline of the next openAt() as well as applied to the present one.
    m_limits = limits;
    m_pipe.setLimits(limits);
}

// Queues only: the bytes leave with the next flushOut(), normally from wait() or pump(). Several
// commands can thus be submitted before the first wait and go out together.
CommandId Client::submit(Command c)
{
    return m_pipe.enqueue(std::move(c));
}

// Returns a Result even when the connection fails; it does not throw for that, so callers that
// bypass run() must test for Lost themselves.
Result Client::wait(CommandId id)
{
    // One round without blocking comes first even if the result is already there, so that commands
    // queued meanwhile are written.
    if (!m_pipe.failed()) pump(false);
    while (!m_pipe.isDone(id)) {
        pump(true);
        if (m_pipe.failed() && !m_pipe.isDone(id)) break;  // a command that was discarded meanwhile
    }
    std::optional<Result> r = m_pipe.take(id);
    if (r) return std::move(*r);
    // The command left no result: the caller gets an otherwise default one carrying the
    // connection's failure, if there is one.
    Result lost;
    lost.failure = m_pipe.failed();
    return lost;
}

void Client::release(CommandId id)
{
    m_pipe.release(id);
}

// login() reads true as "the command was not sent", and then leaves it for later.
bool Client::cancel(CommandId id)
{
    return m_pipe.cancel(id);
}

void Client::discard(CommandId id)
{
    m_pipe.discard(id);
}

Result Client::run(Command c)
{
    // Copied now, because c may be moved away in the loop while the name is still needed for the
    // error.
    const QByteArray name = c.name;
    Result r;
    // Kept to be sent again only where a reply check may ask for it; a
    // secret line never is (its text is wiped once written, no copy kept).
    const bool keep = m_replyCheck && !c.secret;
    for (;;) {
        // Without keep the command is moved, and the loop ends after this round whatever the check
        // says, so an emptied command is not submitted again.
        const CommandId id = submit(keep ? Command(c) : std::move(c));
        r = wait(id);
        const bool again = m_replyCheck && m_replyCheck(r);
        if (!again || !keep) break;
        release(id);
    }
    // Only a lost reply throws here. NO and BAD are returned, since each caller decides which of
    // them it can live with.
    if (r.outcome == Outcome::Lost) throw ImapError(lostFailure(r, name.constData()));
    return r;
}

namespace {
// Commands are exclusive unless asked otherwise; those meant to share the line with others pass
// false.
Command plain(const QByteArray &name, const QByteArray &args = QByteArray(), bool exclusive = true)
{
    Command c;
    c.name = name;
    c.args = args;
    c.exclusive = exclusive;
    return c;
}

[[noreturn]] void cannotSend(const EncodeError &e)
{
    throw ImapError(ErrorKind::CannotSend, QString::fromUtf8(e.what()), QLatin1String(e.argument()));
}

QByteArray encodeArg(const QString &s, const char *what)
{
    try {
        return encodeAstring(s, what);
    } catch (const EncodeError &e) {
        cannotSend(e);
    }
}

// Pieces of a command line that follow synchronizing literals, wiped when
// no longer needed (they may hold a password).
struct LaterPieces {
    std::deque<QByteArray> pieces;
    ~LaterPieces()
    {
        for (QByteArray &p : pieces) p.fill('\0');
    }
};

// A command from encodeAstrings' pieces: the first on the command line, each
// later one as the answer to the server's next continuation request.
Command withPieces(const QByteArray &name, std::vector<QByteArray> pieces)
{
    // The vector must hold at least one piece, as front() is taken unchecked.
    Command c = plain(name, pieces.front());
    c.secret = true;
    if (pieces.size() > 1) {
        // Shared, because the callback may be copied along with the Command: all copies then draw
        // from one queue, and the last owner wipes what was not sent.
        auto later = std::make_shared<LaterPieces>();
        for (size_t i = 1; i < pieces.size(); ++i) later->pieces.push_back(pieces[i]);
        c.continuation = [later](const QByteArray &) {
            QByteArray out;
            if (!later->pieces.empty()) {
                // Swapping hands the piece over without leaving a second copy in the queue. Once
                // the queue is empty, further continuation requests get an empty answer.
                out.swap(later->pieces.front());
                later->pieces.pop_front();
            }
            return out;
        };
    }
    for (QByteArray &p : pieces) p.fill('\0');
    return c;
}

// The kind of the refusal of a login, LoginRefused or SignInRefused.
Failure loginRefused(ErrorKind kind, const char *command, const Result &r)
{
    const QString text = latin1(r.tagged.respText);
    Failure f = Failure::of(kind,
                            r.outcome == Outcome::Bad ? QStringLiteral("%1 refused with BAD: %2").arg(QLatin1String(command), text)
                                                      : QStringLiteral("%1 refused: %2").arg(QLatin1String(command), text),
                            text);
    f.provider = r.provider.signal;
    return f;
}
} // namespace

// Returns the text of the tagged OK. NO and BAD both throw LoginRefused, a lost connection throws
// its own failure.
QByteArray Client::login(const QString &account, const QString &password, bool identifyToo)
{
    requireUsable("LOGIN", false);
    LiteralSupport literals;
    // The literal extensions matter only when an argument cannot be quoted. Asking otherwise could
    // cost a CAPABILITY round trip for nothing.
    if (needsLiteral(account) || needsLiteral(password)) {
        literals.plus = hasCapability("LITERAL+");
        literals.minus = hasCapability("LITERAL-");
    }
    std::vector<QByteArray> pieces;
    try {
        pieces = encodeAstrings({{account, "account name"}, {password, "app password"}}, literals);
    } catch (const EncodeError &e) {
        cannotSend(e);
    }
    // On one line (no literal waits for the server's go-ahead), ID follows
    // at once where the server announced it before the login: one round
    // trip for both. Its answer is passed over, as identify()'s is.
    const std::optional<QList<QByteArray>> &before = m_pipe.state().capabilities;
    // Looks at the list already held rather than calling hasCapability(), which might send
    // CAPABILITY first. It has to be read before the list is forgotten below.
    const bool idBehind = identifyToo && pieces.size() == 1 && !m_identified && before && before->contains("ID");
    Command c = withPieces("LOGIN", std::move(pieces));
    c.followed = idBehind;
    // Forgotten before the command goes out, not after the reply, so that a list announced with
    // the reply is not thrown away with the old one.
    m_pipe.forgetCapabilities();  // they change once authenticated
    Result r;
    if (idBehind) {
        const CommandId login = submit(std::move(c));
        const CommandId id = submit(idCommand(false));
        m_identified = true;
        r = wait(login);
        // Not sent (nothing may follow what is in flight now): identify()
        // sends it later, on its own.
        if (cancel(id)) m_identified = false;
        else discard(id);
        // This branch does not go through run(), so the lost reply is turned into an exception
        // here.
        if (r.outcome == Outcome::Lost) throw ImapError(lostFailure(r, "LOGIN"));
    } else {
        r = run(std::move(c));
    }
    if (r.outcome != Outcome::Ok) throw ImapError(loginRefused(ErrorKind::LoginRefused, "LOGIN", r));
    return r.tagged.respText;
}

// With SASL-IR the response travels on the command line; without it, it waits for the server's
// first challenge. A refusal throws refusedKind with the server's error report attached.
QByteArray Client::authenticate(const QByteArray &mechanism, const QByteArray &initialResponse,
                                const QByteArray &errorAcknowledgement, ErrorKind refusedKind)
{
    requireUsable("AUTHENTICATE", false);
    const bool saslIr = hasCapability("SASL-IR");
    Command c = plain("AUTHENTICATE", mechanism);
    c.secret = true;
    // RFC 4959: an empty initial response is sent as "=".
    if (saslIr) c.args += ' ' + (initialResponse.isEmpty() ? QByteArray("=") : initialResponse);

    struct Exchange {
        QByteArray pending;    // the response, until the server's first challenge asks for it
        QByteArray challenge;  // the server's error report
        int refusals = 0;
    };
    // Shared with the callback, because the challenge it stores is read here after the command has
    // ended.
    auto ex = std::make_shared<Exchange>();
    if (!saslIr) ex->pending = initialResponse;
    c.continuation = [ex, errorAcknowledgement](const QByteArray &text) {
        QByteArray out;
        // Without SASL-IR the first challenge takes this branch and swap empties pending, so the
        // second challenge counts as an error report. With SASL-IR pending starts empty and the
        // first one already does.
        if (!ex->pending.isEmpty()) {
            out.swap(ex->pending);
            return out;
        }
        if (ex->refusals++ == 0) {
            // At most 65536 bytes of the report are kept. The acknowledgement lets the server
            // finish with its tagged reply.
            ex->challenge = text.trimmed().left(64 * 1024);
            return errorAcknowledgement;
        }
        // A second report after the acknowledgement is answered with "*", which cancels the
        // exchange, so the server cannot keep it going with ever more challenges.
        return QByteArray("*");
    };
    m_pipe.forgetCapabilities();  // they change once authenticated
    Result r = run(std::move(c));
    if (!ex->pending.isEmpty()) ex->pending.fill('\0');  // never asked for
    if (r.outcome != Outcome::Ok) {
        Failure f = loginRefused(refusedKind, "AUTHENTICATE", r);
        f.saslChallenge = ex->challenge;
        throw ImapError(std::move(f));
    }
    return r.tagged.respText;
}

// True means that ID was sent, not that the server liked it; false means it had been sent before
// or is not offered.
bool Client::identify()
{
    requireUsable("ID", false);
    if (m_identified || !hasCapability("ID")) return false;
    sendId();
    return true;
}

// Non-exclusive for the ID that travels behind LOGIN, exclusive when it goes alone.
Command Client::idCommand(bool exclusive)
{
    // The version comes from the build: digits and dots.
    Command c = plain("ID", "(\"name\" \"Sorvadel\" \"version\" \"" + version.toLatin1() + "\")", exclusive);
    c.collect = "ID";
    return c;
}

void Client::sendId()
{
    // Set before sending, so one attempt is all there is even if the reply is NO or BAD. Only a
    // lost connection throws.
    m_identified = true;
    run(idCommand(true));
}

// Returns what the server confirmed, upper-cased, which may be less than was asked: "* ENABLED
// UTF8=ACCEPT" gives one entry. With nothing to ask, or no ENABLE on offer, nothing is sent.
QList<QByteArray> Client::enable(const QList<QByteArray> &extensions)
{
    requireUsable("ENABLE", false);
    if (extensions.isEmpty() || !hasCapability("ENABLE")) return {};
    Command c = plain("ENABLE", extensions.join(' '));
    c.collect = "ENABLED";
    Result r = run(std::move(c));
    if (r.outcome == Outcome::Bad) refused("ENABLE", r);
    QList<QByteArray> out;
    for (const Response &resp : r.collected)
        for (const Value &v : resp.data)
            if (v.isAtom()) out.append(v.bytes.toUpper());
    return out;
}

int Client::messagesPerCommand()
{
    const std::optional<quint32> limit = messageLimit(capability());
    // The minimum is taken before the cast, so a huge limit from the server cannot overflow int.
    return limit ? int(qMin<quint32>(*limit, kMaxMessagesPerCommand)) : kMaxMessagesPerCommand;
}

// Answers from the list the pipeline holds and asks the server only when there is none, as after a
// login that announced nothing. An OK without a list counts as no capabilities.
QList<QByteArray> Client::capability()
{
    requireUsable("CAPABILITY", false);
    if (!m_pipe.state().capabilities) {
        Result r = run(plain("CAPABILITY"));
        if (r.outcome != Outcome::Ok) refused("CAPABILITY", r);
    }
    return m_pipe.state().capabilities.value_or(QList<QByteArray>{});
}

bool Client::hasCapability(const QByteArray &name)
{
    // Only the name asked for is upper-cased; the list is compared as the pipeline holds it.
    return capability().contains(name.toUpper());
}

namespace {

std::vector<ListEntry> listEntries(const Result &r)
{
    std::vector<ListEntry> out;
    out.reserve(r.collected.size());
    for (const Response &resp : r.collected) {
        // The LIST-STATUS form collects STATUS responses in the same vector.
        if (resp.name != "LIST") continue;
        try {
            out.push_back(listEntry(resp));
        } catch (const ParseError &e) {
            // One unreadable LIST response fails the whole listing, as a folder silently left out
            // would look deleted to the caller.
            throw ImapError(ErrorKind::ProtocolError, QStringLiteral("LIST: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    return out;
}

// MESSAGES of the STATUS responses among `responses`, by mailbox name as
// sent; a response that cannot be read counts nothing.
void takeCounts(const std::vector<Response> &responses, QHash<QByteArray, quint32> &counts)
{
    for (const Response &r : responses) {
        if (r.name != "STATUS" || r.data.size() < 2 || !r.data[0].isAstring() || !r.data[1].isList()) continue;
        const std::vector<Value> &items = r.data[1].items;
        // Items come in name and value pairs: in (MESSAGES 231 UNSEEN 3) i is 0 and then 2. The
        // bound i + 1 keeps a name without a value from being read past the end.
        for (size_t i = 0; i + 1 < items.size(); i += 2)
            if (items[i].isAtom() && items[i].bytes.compare("MESSAGES", Qt::CaseInsensitive) == 0)
                if (const std::optional<quint32> n = items[i + 1].number()) counts[r.data[0].bytes] = *n;
    }
}

} // namespace

bool isSelectable(const ListEntry &e)
{
    for (const QByteArray &f : e.flags)
        if (f.compare("\\Noselect", Qt::CaseInsensitive) == 0 || f.compare("\\NonExistent", Qt::CaseInsensitive) == 0)
            return false;
    return true;
}

std::vector<ListEntry> Client::list(const QString &reference, const QString &pattern)
{
    requireUsable("LIST", false);
    Command c = plain("LIST", encodeArg(reference, "reference name") + ' ' + encodeArg(pattern, "pattern"));
    c.collect = "LIST";
    Result r = run(std::move(c));
    if (r.outcome != Outcome::Ok) refused("LIST", r);
    return listEntries(r);
}

// Gets the counts either with the listing in one command or with a STATUS per selectable folder. A
// folder whose count is not known is still returned.
std::vector<Folder> Client::listWithCounts(bool listStatus)
{
    requireUsable("LIST", false);
    QHash<QByteArray, quint32> counts;
    std::vector<ListEntry> entries;
    if (listStatus && hasCapability("LIST-STATUS")) {
        Command c = plain("LIST", QByteArrayLiteral("\"\" \"*\" RETURN (STATUS (MESSAGES))"));
        c.collect = "LIST";
        c.collectAlso = "STATUS";
        const Result r = run(std::move(c));
        if (r.outcome != Outcome::Ok) refused("LIST", r);
        entries = listEntries(r);
        takeCounts(r.collected, counts);
    } else {
        entries = list(QString(), QStringLiteral("*"));
        // One STATUS per folder, many in flight: a round trip for all of
        // them rather than one each.
        const Pipeline::Limits before = m_limits;
        // Raises the number in flight to at least 16 and leaves the byte budget alone: 4 becomes
        // 16, 32 stays 32.
        setLimits({qMax(before.maxInFlight, 16), before.byteBudget});
        std::vector<CommandId> ids;
        for (const ListEntry &e : entries) {
            if (!isSelectable(e)) continue;
            // Must not be exclusive, or the commands would go one at a time.
            Command c = plain("STATUS", QByteArray(), false);
            try {
                c.args = encodeAstring(QString::fromUtf8(e.name), "mailbox name") + " (MESSAGES)";
            } catch (const EncodeError &) {
                continue;  // a name this client cannot send: no count
            }
            c.collect = "STATUS";
            ids.push_back(submit(std::move(c)));
        }
        for (CommandId id : ids) {
            const Result r = wait(id);
            if (r.outcome == Outcome::Lost) {
                // The caller's limits are put back before the exception leaves, as they are on the
                // normal way out below.
                setLimits(before);
                throw ImapError(lostFailure(r, "STATUS"));
            }
            takeCounts(r.collected, counts);  // a NO for one folder leaves it without a count
        }
        setLimits(before);
    }
    std::vector<Folder> out;
    out.reserve(entries.size());
    for (ListEntry &e : entries) {
        Folder f{std::move(e), std::nullopt};
        // The entry has been moved into f, so the name is taken from there. A name without a count
        // stays nullopt, which is different from 0 messages.
        auto it = counts.constFind(f.entry.name);
        if (it != counts.constEnd()) f.messages = it.value();
        out.push_back(std::move(f));
    }
    return out;
}

Command Client::selectCommand(const QString &mailbox)
{
    Command c = plain("SELECT", encodeArg(mailbox, "mailbox name"));
    c.selects = true;
    return c;
}

Selected Client::select(const QString &mailbox)
{
    requireUsable("SELECT", false);
    const Command c = selectCommand(mailbox);
    // A copy is sent because selected() may have to send the command a second time.
    return selected(c, run(Command(c)));
}

// Judges the reply to a SELECT sent by the caller, so that select() and selectAndSearch() share
// the retry, the refusals and the result.
Selected Client::selected(const Command &c, Result r)
{
    // m_identified limits this to one retry, as sendId() sets it.
    if (r.outcome == Outcome::No && r.provider.signal == ProviderSignal::NeedsId && !m_identified) {
        // Some servers want to know the client first, whether or not they
        // list ID among their capabilities.
        sendId();
        r = run(std::move(c));
    }
    if (r.outcome == Outcome::No) {
        // A SELECT answered with NO leaves no mailbox selected, not even the previous one.
        m_selected = false;
        refused("SELECT", r);
    }
    if (r.outcome != Outcome::Ok) refused("SELECT", r);  // BAD: the server kept its selection
    m_selected = true;
    Selected s;
    s.readOnly = m_pipe.state().readOnly;
    s.exists = m_pipe.state().exists;
    s.uidValidity = m_pipe.state().uidValidity;
    return s;
}

std::vector<quint32> Client::uidSearchAll()
{
    return uidSearch("ALL");
}

std::vector<quint32> Client::uidSearchDeleted()
{
    return uidSearch("DELETED");
}

// Sends SELECT and UID SEARCH together to save a round trip. The search is queued without a
// selection check, since m_selected is set only once the SELECT's reply has been judged.
Client::Opened Client::selectAndSearch(const QString &mailbox, const QByteArray &criteria)
{
    requireUsable("SELECT", false);
    const Command c = selectCommand(mailbox);
    Command first = c;
    first.followed = true;
    const CommandId selecting = submit(std::move(first));
    const CommandId searching = submit(searchCommand(criteria));
    Result r = wait(selecting);
    if (r.outcome == Outcome::Lost) throw ImapError(lostFailure(r, "SELECT"));
    // The SEARCH answers for the mailbox only when the SELECT went through
    // as sent; otherwise it is dropped as it comes and asked again.
    bool searchStands = r.ok();
    if (m_replyCheck && m_replyCheck(r)) {
        searchStands = false;
        r = run(Command(c));
    }
    Opened out;
    try {
        // Dropped before selected() runs, which may send ID and another SELECT.
        if (!searchStands) discard(searching);
        out.selected = selected(c, std::move(r));
    } catch (...) {
        discard(searching);
        throw;
    }
    if (!searchStands) {
        out.uids = uidSearch(criteria);
        return out;
    }
    Result sr = wait(searching);
    if (sr.outcome == Outcome::Lost) throw ImapError(lostFailure(sr, "UID SEARCH"));
    if (m_replyCheck && m_replyCheck(sr)) {
        // The check wants the search asked again; the mailbox is selected by now, so the plain way
        // will do.
        out.uids = uidSearch(criteria);
        return out;
    }
    // The reply in hand serves as the first page; uidSearch() asks for more if the server cut it
    // short.
    out.uids = uidSearch(criteria, std::move(sr));
    return out;
}

Command Client::searchCommand(const QByteArray &keys)
{
    Command c = plain("UID SEARCH", keys, false);
    c.collect = "SEARCH";
    return c;
}

// Collects the whole answer even where the server limits how many messages one command covers. A
// reply passed in `answered` takes the place of the first command only.
std::vector<quint32> Client::uidSearch(const QByteArray &criteria, std::optional<Result> answered)
{
    requireUsable("UID SEARCH", true);
    std::vector<std::vector<quint32>> pages;  // highest UIDs first
    QByteArray keys = criteria;
    std::optional<quint32> below;
    for (;;) {
        Result r = answered ? std::move(*answered) : run(searchCommand(keys));
        answered.reset();
        if (r.outcome != Outcome::Ok) refused("UID SEARCH", r);
        // A search without matches still brings a SEARCH response, just an empty one. None at all
        // is therefore an error, not an empty mailbox.
        if (r.collected.empty())
            throw ImapError(ErrorKind::ProtocolError, QStringLiteral("UID SEARCH: the reply holds no SEARCH response"));
        std::vector<quint32> page;
        page.reserve(r.collected.front().data.size());
        for (const Value &v : r.collected.front().data) {
            const auto n = v.number();
            if (!n)
                throw ImapError(ErrorKind::ProtocolError,
                                QStringLiteral("UID SEARCH: \"%1\" is not a UID").arg(latin1(v.bytes.left(40))));
            page.push_back(*n);
        }
        pages.push_back(std::move(page));
        if (r.provider.signal != ProviderSignal::MessageLimit || !r.provider.lowestUid) break;
        const quint32 lowest = *r.provider.lowestUid;
        // Lowest must lie within the range asked for. That makes `below` shrink with each round,
        // so the loop ends.
        if (below && lowest > *below)
            throw ImapError(ErrorKind::ProtocolError,
                            QStringLiteral("UID SEARCH: the server's MESSAGELIMIT names UID %1, above the range asked for")
                                .arg(lowest));
        // Nothing lies below UID 1, and for 0 the subtraction that follows would wrap.
        if (lowest <= 1) break;
        below = lowest - 1;
        // If the server stopped at UID 501, the next round asks for "UID 1:500 ALL" when the
        // criteria are ALL.
        keys = "UID 1:" + QByteArray::number(*below) + ' ' + criteria;
    }
    std::vector<quint32> out;
    // Pages came from the highest UIDs down, so they are joined in reverse: 501 to 900 followed by
    // 1 to 500 becomes 1 to 900. Within a page the server's order stays.
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) out.insert(out.end(), page->begin(), page->end());
    return out;
}

Command Client::fetchBody(quint32 uid, qint64 expectedBytes)
{
    return fetchBodies({uid}, expectedBytes);
}

Command Client::fetchBodies(const std::vector<quint32> &uids, qint64 expectedBytes)
{
    // PEEK keeps the fetch from setting \Seen on the messages.
    return fetchItems(uids, {"BODY.PEEK[]"}, expectedBytes);
}

// Turns an item as asked into the name the reply carries: "body.peek[header]<0.2048>" becomes
// "BODY[HEADER]<0>".
QByteArray Client::itemName(const QByteArray &item)
{
    QByteArray name = item.toUpper();
    if (name.startsWith("BODY.PEEK[")) name.replace(0, 9, "BODY");
    // A partial fetch comes back with its origin only: BODY[]<100.2> as BODY[]<100>.
    const int open = name.lastIndexOf('<');
    const int dot = name.lastIndexOf('.');
    // The dot must lie inside the trailing <...>. Dots in the section, as in BODY[1.2], are left
    // alone.
    if (name.endsWith('>') && open > name.lastIndexOf(']') && dot > open) name = name.left(dot) + '>';
    return name;
}

// Builds the command without sending it: UIDs 7, 8 and 9 with two items give "7:9 (BODY.PEEK[]
// RFC822.SIZE)". The UIDs and reply names go along so that responses can be matched to the
// command.
Command Client::fetchItems(const std::vector<quint32> &uids, const QList<QByteArray> &items, qint64 expectedBytes)
{
    Command c = plain("UID FETCH", uidSet(uids) + " (" + items.join(' ') + ')', false);
    for (quint32 uid : uids) c.uids.push_back(UidRange{uid, uid});
    for (const QByteArray &item : items) c.fetchItems.push_back(itemName(item));
    c.announcedBytes = expectedBytes;
    return c;
}

Command Client::fetchSizes(const std::vector<quint32> &uids, const QList<QByteArray> &extra)
{
    return fetchItems(uids, QList<QByteArray>{"RFC822.SIZE"} + extra, 0);
}

// Adds the flags to those already set; flagList comes without its parentheses. SILENT asks the
// server not to report the new flags back.
Command Client::storeFlags(const std::vector<quint32> &uids, const QByteArray &flagList)
{
    return plain("UID STORE", uidSet(uids) + " +FLAGS.SILENT (" + flagList + ')', false);
}

// False means the server does not offer compression or refused it, and the connection goes on
// uncompressed. Failures of the connection throw.
bool Client::compress()
{
    requireUsable("COMPRESS", false);
    if (m_link.compressing()) return true;
    if (!hasCapability("COMPRESS=DEFLATE")) return false;
    // What is in flight ends first (an ID that followed the login): the
    // answers up to COMPRESS's are read uncompressed, and it goes alone.
    while (!m_pipe.idle() && !m_pipe.failed()) pump(true);
    // Checked again, because the loop above also ends when the connection fails.
    requireUsable("COMPRESS", false);
    const CommandId id = submit(plain("COMPRESS", "DEFLATE"));
    flushOut();
    // Line by line up to the tagged reply: what follows it is compressed
    // and stays in the socket for the inflater.
    const bool read = m_link.readLines([this](const char *data, qint64 size) { m_pipe.receive(data, size); },
                                       [&] { return m_pipe.isDone(id) || bool(m_pipe.failed()); }, kMaxLineBytes);
    if (!read) {
        Failure f = m_link.failure();
        if (f.kind == ErrorKind::ProtocolError)
            f = Failure::of(ErrorKind::ProtocolError, QStringLiteral("COMPRESS: the server's answer has no line end"));
        m_pipe.fail(f);
    }
    // Taken as it is: wait() would read on, uncompressed.
    std::optional<Result> taken = m_pipe.take(id);
    // A result that is missing is treated as lost, with the pipeline's failure as its reason.
    Result r = taken ? std::move(*taken) : Result();
    if (!taken) r.failure = m_pipe.failed();
    if (r.outcome == Outcome::Lost) {
        if (m_pipe.failed()) lose(*m_pipe.failed());
        throw ImapError(lostFailure(r, "COMPRESS"));
    }
    if (r.outcome != Outcome::Ok) return false;
    // Only after the tagged OK: from here on both directions are deflate streams, so switching
    // earlier or later would garble them.
    m_link.startCompression();
    return true;
}

Command Client::removeFlags(const std::vector<quint32> &uids, const QByteArray &flagList)
{
    return plain("UID STORE", uidSet(uids) + " -FLAGS.SILENT (" + flagList + ')', false);
}

// Returns the number of messages removed, or nothing when the server said NO. BAD throws.
std::optional<int> Client::expunge()
{
    requireUsable("EXPUNGE", true);
    const quint32 before = m_pipe.state().expunged;
    Result r = run(plain("EXPUNGE"));
    if (r.outcome == Outcome::Bad) refused("EXPUNGE", r);
    if (r.outcome != Outcome::Ok) return std::nullopt;
    // The pipeline counts expunges over the whole connection, so the difference belongs to this
    // command: 12 before and 15 after give 3.
    return int(m_pipe.state().expunged - before);
}

std::optional<int> Client::uidExpunge(const std::vector<quint32> &uids)
{
    requireUsable("UID EXPUNGE", true);
    // An empty set cannot be written in IMAP, and there is nothing to remove, so no command is
    // sent.
    if (uids.empty()) return 0;
    const quint32 before = m_pipe.state().expunged;
    Result r = run(plain("UID EXPUNGE", uidSet(uids)));
    if (r.outcome == Outcome::Bad) refused("UID EXPUNGE", r);
    if (r.outcome != Outcome::Ok) return std::nullopt;
    return int(m_pipe.state().expunged - before);
}

// CLOSE also removes the messages marked \Deleted, without reporting them; unselect() leaves the
// mailbox without that. After NO the mailbox is taken as left too.
void Client::close()
{
    requireUsable("CLOSE", true);
    Result r = run(plain("CLOSE"));
    if (r.outcome == Outcome::Bad) refused("CLOSE", r);
    m_selected = false;
}

// Throws when the server lacks UNSELECT, rather than falling back to CLOSE, which would expunge.
void Client::unselect()
{
    requireUsable("UNSELECT", true);
    if (!hasCapability("UNSELECT"))
        throw ImapError(ErrorKind::CommandRefused, QStringLiteral("UNSELECT: the server does not offer it"));
    Result r = run(plain("UNSELECT"));
    if (r.outcome != Outcome::Ok) refused("UNSELECT", r);
    m_selected = false;
}

// Sends both commands in one go. A refused UNSELECT is returned instead of thrown, so that the
// logout still completes.
std::optional<Failure> Client::unselectAndLogout()
{
    requireUsable("LOGOUT", false);
    // 0 stands for no UNSELECT sent.
    CommandId unselecting = 0;
    if (m_selected && hasCapability("UNSELECT")) {
        Command u = plain("UNSELECT");
        u.followed = true;
        unselecting = submit(std::move(u));
    }
    const CommandId id = submit(plain("LOGOUT"));
    std::optional<Failure> refusedUnselect;
    if (unselecting) {
        const Result u = wait(unselecting);
        if (u.ok()) m_selected = false;
        else if (u.outcome != Outcome::Lost) refusedUnselect = refusal("UNSELECT", u);
    }
    finishLogout(wait(id));
    return refusedUnselect;
}

void Client::logout()
{
    requireUsable("LOGOUT", false);
    finishLogout(wait(submit(plain("LOGOUT"))));
}

void Client::finishLogout(const Result &r)
{
    // A server may close the connection right after its BYE, without the
    // tagged OK; that is a finished LOGOUT all the same.
    const bool byeThenClosed = r.outcome == Outcome::Lost && m_pipe.state().bye;
    // Closes the link whatever the outcome, before the throws below. The BYE is looked up first,
    // while the state is as the logout left it.
    abort();
    if (r.outcome == Outcome::Lost && !byeThenClosed) throw ImapError(lostFailure(r, "LOGOUT"));
    if (r.outcome == Outcome::Bad) refused("LOGOUT", r);
}

} // namespace imap
