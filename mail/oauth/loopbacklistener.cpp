#include "mail/oauth/loopbacklistener.h"

#include <QTcpSocket>
#include <QTimer>

namespace oauth {

LoopbackListener::LoopbackListener(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<oauth::RedirectOutcome>();
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackListener::onNewConnection);
}

LoopbackListener::~LoopbackListener()
{
    close();
}

bool LoopbackListener::listen(const QString &path, const QString &state, QString *error)
{
    close();
    m_path = path;
    m_state = state;
    m_done = false;
    m_server.setMaxPendingConnections(kMaxConnections);
    // 127.0.0.1 and nothing else: never reachable from another machine, and
    // no name lookup of "localhost" that might lead elsewhere.
    if (!m_server.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        if (error) *error = m_server.errorString();
        return false;
    }
    return true;
}

quint16 LoopbackListener::port() const
{
    return m_server.serverPort();
}

QString LoopbackListener::redirectUri() const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(m_path);
}

bool LoopbackListener::isListening() const
{
    return m_server.isListening();
}

void LoopbackListener::close()
{
    m_done = true;
    m_server.close();
    const QList<QTcpSocket *> sockets = m_pending.keys();
    m_pending.clear();
    for (QTcpSocket *s : sockets) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

void LoopbackListener::onNewConnection()
{
    while (QTcpSocket *s = m_server.nextPendingConnection()) {
        if (m_done || m_pending.size() >= kMaxConnections) {
            s->abort();
            s->deleteLater();
            continue;
        }
        m_pending.insert(s, QByteArray());
        auto *timer = new QTimer(s);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, s] {
            // Too slow to say what it wants: not the browser's redirect.
            if (m_pending.remove(s)) {
                s->abort();
                s->deleteLater();
            }
        });
        timer->start(kRequestTimeoutMs);
        connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadyRead(s); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            if (m_pending.remove(s)) s->deleteLater();
        });
        if (s->bytesAvailable() > 0) onReadyRead(s);
    }
}

void LoopbackListener::onReadyRead(QTcpSocket *s)
{
    auto it = m_pending.find(s);
    if (it == m_pending.end()) return;
    it->append(s->read(kMaxRequestHead + 1 - it->size()));
    const RequestHead head = read_request_head(*it);
    switch (head.status) {
    case RequestHead::Incomplete:
        return;
    case RequestHead::TooLarge:
    case RequestHead::Malformed:
        reply(s, 400, m_pages.badRequest);
        return;
    case RequestHead::Complete:
        break;
    }
    if (head.method != "GET") {
        reply(s, 405, m_pages.badRequest);
        return;
    }
    const RedirectOutcome outcome = judge_redirect(head.target, m_path, m_state);
    switch (outcome.kind) {
    case RedirectOutcome::WrongPath:
        reply(s, 404, m_pages.notFound);
        return;
    case RedirectOutcome::Malformed:
        reply(s, 400, m_pages.badRequest);
        return;
    case RedirectOutcome::StateMismatch:
    case RedirectOutcome::Error:
    case RedirectOutcome::NoCode:
    case RedirectOutcome::Code:
        finish(s, outcome);
        return;
    }
}

void LoopbackListener::reply(QTcpSocket *s, int status, const QString &text)
{
    m_pending.remove(s);
    s->disconnect(this);
    // The socket goes once its page is out (or the peer is gone). What else
    // the peer sends is read and dropped, so that closing does not reset the
    // connection before the page arrives.
    s->readAll();
    connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
    connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    s->write(http_page(status, m_pages.title, text));
    s->disconnectFromHost();
}

void LoopbackListener::finish(QTcpSocket *s, const RedirectOutcome &outcome)
{
    if (outcome.kind == RedirectOutcome::Code)
        reply(s, 200, m_pages.complete);
    else if (outcome.kind == RedirectOutcome::StateMismatch)
        reply(s, 400, m_pages.foreign);
    else
        reply(s, 200, m_pages.notCompleted);
    // Taken once: no further request is read or accepted.
    close();
    Q_EMIT answered(outcome);
}

} // namespace oauth
