#include "mail/oauth/loopbacklistener.h"

#include "utils/translating.h"

#include <QTcpSocket>
#include <QTimer>

namespace oauth {

namespace {

const QString kTitle = QStringLiteral("Sorvadel");

QByteArray page(int status, const char *text)
{
    return http_page(status, kTitle, translating.convert(QString::fromUtf8(text)));
}

} // namespace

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
        reply(s, page(400, "Bad request."));
        return;
    case RequestHead::Complete:
        break;
    }
    if (head.method != "GET") {
        reply(s, page(405, "Bad request."));
        return;
    }
    const RedirectOutcome outcome = judge_redirect(head.target, m_path, m_state);
    switch (outcome.kind) {
    case RedirectOutcome::WrongPath:
        reply(s, page(404, "Not found."));
        return;
    case RedirectOutcome::Malformed:
        reply(s, page(400, "Bad request."));
        return;
    case RedirectOutcome::StateMismatch:
    case RedirectOutcome::Error:
    case RedirectOutcome::NoCode:
    case RedirectOutcome::Code:
        finish(s, outcome);
        return;
    }
}

void LoopbackListener::reply(QTcpSocket *s, const QByteArray &response)
{
    m_pending.remove(s);
    s->disconnect(this);
    // The socket goes once its page is out (or the peer is gone). What else
    // the peer sends is read and dropped, so that closing does not reset the
    // connection before the page arrives.
    s->readAll();
    connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
    connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    s->write(response);
    s->disconnectFromHost();
}

void LoopbackListener::finish(QTcpSocket *s, const RedirectOutcome &outcome)
{
    const char *text = "Sign-in was not completed. You can close this page and return to Sorvadel.";
    int status = 200;
    if (outcome.kind == RedirectOutcome::Code) {
        text = "Sign-in complete. You can close this page and return to Sorvadel.";
    } else if (outcome.kind == RedirectOutcome::StateMismatch) {
        text = "This answer does not belong to the sign-in that Sorvadel started. You can close this page and return to Sorvadel.";
        status = 400;
    }
    reply(s, page(status, text));
    // Taken once: no further request is read or accepted.
    close();
    Q_EMIT answered(outcome);
}

} // namespace oauth
