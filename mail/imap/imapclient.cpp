#include "mail/imap/imapclient.h"

#include "mail/imap/imapcodec.h"
#include "mail/imap/proxyhandshake.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QSslError>

namespace imap {

namespace {

constexpr quint16 kImapsPort = 993;
constexpr qint64 kReadChunk = 1 << 20;

std::string str(const QString &s)
{
    return s.toStdString();
}

std::string str(const QByteArray &b)
{
    return b.toStdString();
}

bool keepNothing(const Response &, const std::vector<Response> &)
{
    return false;
}

bool keepList(const Response &r, const std::vector<Response> &)
{
    return r.name == "LIST";
}

bool keepFirstSearch(const Response &r, const std::vector<Response> &kept)
{
    return kept.empty() && r.name == "SEARCH";
}

bool keepFirstFetch(const Response &r, const std::vector<Response> &kept)
{
    return kept.empty() && r.name == "FETCH";
}

bool keepReadOnly(const Response &r, const std::vector<Response> &)
{
    return r.code == "READ-ONLY";
}

} // namespace

Client::Client() = default;

Client::~Client()
{
    abort();
}

bool Client::isOpen() const
{
    return m_sock && !m_broken;
}

void Client::abort()
{
    if (m_sock) {
        m_sock->abort();
        m_sock.reset();
    }
    m_stream.reset();
    m_sel = Selection::None;
}

void Client::broken(const QString &why)
{
    m_broken = true;
    if (m_sock) m_sock->abort();
    throw ImapError(str(why));
}

void Client::waitForData()
{
    if (!m_sock) broken(QStringLiteral("no open connection to the server"));
    if (m_sock->bytesAvailable() <= 0 && !m_sock->waitForReadyRead(m_timeoutMs)) {
        broken(m_sock->error() == QAbstractSocket::SocketTimeoutError
                   ? QStringLiteral("timed out waiting for the server")
                   : QStringLiteral("connection to the server lost: %1").arg(m_sock->errorString()));
    }
    m_stream.feed(m_sock->read(qMin<qint64>(m_sock->bytesAvailable(), kReadChunk)));
}

QByteArray Client::readResponseBytes()
{
    // A response that breaks a size limit ends the connection: a hostile or
    // broken server cannot make us hold more than that.
    while (true) {
        try {
            if (std::optional<QByteArray> resp = m_stream.next()) return std::move(*resp);
        } catch (const StreamError &e) {
            broken(QString::fromUtf8(e.what()));
        }
        waitForData();
    }
}

void Client::open(const QString &host, const netstate::Snapshot &snap)
{
    abort();
    m_broken = false;
    m_caps.reset();
    m_nextTag = 1;
    m_timeoutMs = netstate::effectiveTimeoutMs(snap);
    if (host.isEmpty()) throw ImapError("no server host given");

    const QHostInfo info = QHostInfo::fromName(host);
    QList<QHostAddress> addrs = info.addresses();
    if (info.error() != QHostInfo::NoError || addrs.isEmpty())
        throw ImapError("cannot resolve " + str(host) + ": " + str(info.errorString()));

    m_sock = std::make_unique<QSslSocket>();
    m_sock->setProxy(QNetworkProxy::NoProxy);  // our own proxy handling only
    if (snap.proxy) {
        const netstate::Proxy &p = *snap.proxy;
        if (p.port < 0 || p.port > 65535) broken(QStringLiteral("proxy port %1 is out of range").arg(p.port));
        // SOCKS4 carries IPv4 addresses only.
        QHostAddress dest = addrs.first();
        if (p.kind == netstate::ProxyKind::Socks4) {
            auto v4 = std::find_if(addrs.begin(), addrs.end(), [](const QHostAddress &a) {
                return a.protocol() == QAbstractSocket::IPv4Protocol;
            });
            if (v4 == addrs.end()) broken(QStringLiteral("%1 has no IPv4 address for a SOCKS4 proxy").arg(host));
            dest = *v4;
        }
        m_sock->connectToHost(p.host, quint16(p.port));
        if (!m_sock->waitForConnected(m_timeoutMs))
            broken(QStringLiteral("cannot connect to proxy %1:%2: %3").arg(p.host).arg(p.port).arg(m_sock->errorString()));
        try {
            proxy_handshake(*m_sock, p.kind, dest, kImapsPort, m_timeoutMs);
        } catch (const std::exception &e) {
            broken(QStringLiteral("proxy %1:%2: %3").arg(p.host).arg(p.port).arg(QString::fromUtf8(e.what())));
        }
    } else {
        const QDeadlineTimer deadline(m_timeoutMs);
        bool connected = false;
        QString lastError;
        for (const QHostAddress &a : addrs) {
            m_sock->connectToHost(a, kImapsPort);
            if (m_sock->waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
                connected = true;
                break;
            }
            lastError = m_sock->errorString();
            m_sock->abort();
            if (deadline.hasExpired()) break;
        }
        if (!connected) broken(QStringLiteral("cannot connect to %1:993: %2").arg(host, lastError));
    }

    m_sock->setPeerVerifyName(host);
    m_sock->startClientEncryption();
    if (!m_sock->waitForEncrypted(m_timeoutMs)) {
        QStringList why;
        for (const QSslError &e : m_sock->sslHandshakeErrors()) why << e.errorString();
        if (why.isEmpty()) why << m_sock->errorString();
        broken(QStringLiteral("TLS with %1 failed: %2").arg(host, why.join(QStringLiteral("; "))));
    }

    const QByteArray bytes = readResponseBytes();
    Response greeting;
    try {
        greeting = parseResponse(bytes);
    } catch (const ParseError &e) {
        broken(QStringLiteral("server greeting: %1").arg(QString::fromUtf8(e.what())));
    }
    if (greeting.kind != Response::Kind::Untagged || greeting.status != Status::Ok)
        broken(QStringLiteral("server greeting is not OK: %1").arg(QString::fromUtf8(bytes.left(200))));
    noteCapabilities(greeting);
}

void Client::noteCapabilities(const Response &r)
{
    if (r.code == "CAPABILITY" || r.name == "CAPABILITY") m_caps = capabilities(r);
}

void Client::requireUsable(const char *cmd, bool needsSelection)
{
    if (!m_sock || m_broken) throw ImapError(std::string(cmd) + ": no open connection to the server");
    if (m_sel == Selection::ReadOnly && qstrcmp(cmd, "SELECT") != 0)
        throw ImapError(std::string(cmd) + ": the selected mailbox is read-only");
    if (needsSelection && m_sel == Selection::None) throw ImapError(std::string(cmd) + ": no mailbox selected");
}

Client::Reply Client::command(const QByteArray &name, const QByteArray &args, Keep keep)
{
    const QByteArray tag = "A" + QByteArray::number(m_nextTag++).rightJustified(4, '0');
    QByteArray line = tag + ' ' + name;
    if (!args.isEmpty()) line += ' ' + args;
    line += "\r\n";
    m_sock->write(line);
    line.fill('\0');  // may hold the password
    while (m_sock->bytesToWrite() > 0) {
        if (!m_sock->waitForBytesWritten(m_timeoutMs))
            broken(QStringLiteral("%1: cannot send the command: %2").arg(QString::fromLatin1(name), m_sock->errorString()));
    }

    Reply rep;
    bool tooLarge = false;
    QString problem;
    qint64 kept = 0;
    const QByteArray tagPrefix = tag + ' ';
    while (true) {
        QByteArray bytes;
        try {
            bytes = readResponseBytes();
        } catch (const ImapError &e) {
            throw ImapError(name.toStdString() + ": " + e.what());
        }
        Response r;
        try {
            r = parseResponse(bytes);
        } catch (const ParseError &e) {
            if (bytes.startsWith(tagPrefix)) throw ImapError(name.toStdString() + ": " + e.what());
            if (problem.isEmpty()) problem = QString::fromUtf8(e.what());
            continue;
        }
        if (r.kind == Response::Kind::Continuation)
            broken(QStringLiteral("%1: unexpected continuation request from the server").arg(QString::fromLatin1(name)));
        noteCapabilities(r);
        if (r.code == "READ-ONLY" && name != "SELECT" && m_sel == Selection::ReadWrite) m_sel = Selection::ReadOnly;
        if (r.kind == Response::Kind::Tagged) {
            if (r.tag != tag) continue;  // a stale or stray tagged reply
            rep.tagged = std::move(r);
            break;
        }
        if (keep(r, rep.untagged)) {
            kept += bytes.size();
            if (kept > kMaxKeptBytes) tooLarge = true;
            else rep.untagged.push_back(std::move(r));
        }
    }
    if (tooLarge) throw ImapError(name.toStdString() + ": the server's reply exceeds the size limit");
    if (!problem.isEmpty()) throw ImapError(name.toStdString() + ": " + str(problem));
    if (rep.tagged.status == Status::Bad)
        throw ImapError(name.toStdString() + " refused with BAD: " + str(rep.tagged.respText));
    return rep;
}

QByteArray Client::login(const QString &account, const QString &password)
{
    requireUsable("LOGIN", false);
    const QByteArray args = encodeAstring(account, "account name") + ' ' + encodeAstring(password, "app password");
    m_caps.reset();  // capabilities change once authenticated
    Reply rep = command("LOGIN", args, keepNothing);
    if (rep.tagged.status != Status::Ok) throw ImapError("LOGIN refused: " + str(rep.tagged.respText));
    return rep.tagged.respText;
}

QList<QByteArray> Client::capability()
{
    requireUsable("CAPABILITY", false);
    if (!m_caps) {
        Reply rep = command("CAPABILITY", {}, keepNothing);
        if (rep.tagged.status != Status::Ok) throw ImapError("CAPABILITY refused: " + str(rep.tagged.respText));
    }
    return m_caps.value_or(QList<QByteArray>{});
}

std::vector<ListEntry> Client::list(const QString &reference, const QString &pattern)
{
    requireUsable("LIST", false);
    const QByteArray args = encodeAstring(reference, "reference name") + ' ' + encodeAstring(pattern, "pattern");
    Reply rep = command("LIST", args, keepList);
    if (rep.tagged.status != Status::Ok) throw ImapError("LIST refused: " + str(rep.tagged.respText));
    std::vector<ListEntry> out;
    out.reserve(rep.untagged.size());
    for (const Response &r : rep.untagged) {
        try {
            out.push_back(listEntry(r));
        } catch (const ParseError &e) {
            throw ImapError(std::string("LIST: ") + e.what());
        }
    }
    return out;
}

void Client::select(const QString &mailbox)
{
    requireUsable("SELECT", false);
    const QByteArray arg = encodeAstring(mailbox, "mailbox name");
    Reply rep = command("SELECT", arg, keepReadOnly);
    if (rep.tagged.status != Status::Ok) {
        m_sel = Selection::None;
        throw ImapError("SELECT refused: " + str(rep.tagged.respText));
    }
    if (rep.tagged.code == "READ-ONLY" || !rep.untagged.empty()) {
        m_sel = Selection::ReadOnly;
        throw ImapError("SELECT: the mailbox can only be opened read-only");
    }
    m_sel = Selection::ReadWrite;
}

std::vector<quint32> Client::search_all()
{
    requireUsable("SEARCH", true);
    Reply rep = command("SEARCH", "ALL", keepFirstSearch);
    if (rep.tagged.status != Status::Ok) throw ImapError("SEARCH refused: " + str(rep.tagged.respText));
    if (rep.untagged.empty()) throw ImapError("SEARCH: the reply holds no SEARCH response");
    std::vector<quint32> out;
    out.reserve(rep.untagged.front().data.size());
    for (const Value &v : rep.untagged.front().data) {
        const auto n = v.number();
        if (!n) throw ImapError("SEARCH: \"" + str(v.bytes.left(40)) + "\" is not a message number");
        out.push_back(*n);
    }
    return out;
}

std::optional<QByteArray> Client::fetch_rfc822(quint32 n)
{
    requireUsable("FETCH", true);
    Reply rep = command("FETCH", QByteArray::number(n) + " (RFC822)", keepFirstFetch);
    if (rep.tagged.status != Status::Ok || rep.untagged.empty()) return std::nullopt;
    Response &first = rep.untagged.front();
    const Value *v = fetchItem(first, "RFC822");
    if (!v || !v->isString()) return std::nullopt;
    return std::move(const_cast<Value *>(v)->bytes);
}

void Client::store_deleted(quint32 n)
{
    requireUsable("STORE", true);
    command("STORE", QByteArray::number(n) + " +FLAGS (\\Deleted)", keepNothing);
}

void Client::expunge()
{
    requireUsable("EXPUNGE", true);
    command("EXPUNGE", {}, keepNothing);
}

void Client::close()
{
    requireUsable("CLOSE", true);
    command("CLOSE", {}, keepNothing);
    m_sel = Selection::None;
}

void Client::unselect()
{
    requireUsable("UNSELECT", true);
    if (!capability().contains("UNSELECT")) throw ImapError("UNSELECT: the server does not offer it");
    Reply rep = command("UNSELECT", {}, keepNothing);
    if (rep.tagged.status != Status::Ok) throw ImapError("UNSELECT refused: " + str(rep.tagged.respText));
    m_sel = Selection::None;
}

void Client::logout()
{
    requireUsable("LOGOUT", false);
    try {
        command("LOGOUT", {}, keepNothing);
    } catch (...) {
        abort();
        throw;
    }
    abort();
}

} // namespace imap
