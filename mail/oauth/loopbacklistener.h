#pragma once
// The loopback listener of RFC 8252 (7.3, 8.3): an HTTP listener on
// 127.0.0.1 only, on a port the system chooses, that waits for the one
// browser request carrying the authorization answer.
//
// - Only GET on the expected path counts; any other request (a favicon, a
//   probe) gets a short error page and the listener keeps waiting.
// - On the expected path the state must match, or the request is refused
//   and the sign-in ends: an answer to another sign-in decides nothing.
// - The first request on the expected path ends the wait: the browser gets
//   a page saying the user can return to the program, the listener stops
//   listening and drops every other connection, and `answered` is emitted
//   once. Nothing is emitted after close().
// - A connection may send at most kMaxRequestHead bytes of request head and
//   must finish it within a few seconds; at most a handful are served at
//   once.
#include "mail/oauth/oauthprotocol.h"

#include <QHash>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

namespace oauth {

// The pages the browser gets, in the user's language when the caller hands
// them in (text/signintext.h); English otherwise.
struct LoopbackPages {
    QString title = QStringLiteral("Sorvadel");
    QString complete = QStringLiteral("Sign-in complete. You can close this page and return to Sorvadel.");
    QString notCompleted = QStringLiteral("Sign-in was not completed. You can close this page and return to Sorvadel.");
    QString foreign = QStringLiteral(
        "This answer does not belong to the sign-in that Sorvadel started. You can close this page and return to Sorvadel.");
    QString badRequest = QStringLiteral("Bad request.");
    QString notFound = QStringLiteral("Not found.");
};

class LoopbackListener : public QObject {
    Q_OBJECT
public:
    explicit LoopbackListener(QObject *parent = nullptr);
    ~LoopbackListener() override;

    // Starts listening on 127.0.0.1 for requests on `path` with `state`.
    // false, with the system's reason in *error, when no port was free.
    bool listen(const QString &path, const QString &state, QString *error);
    quint16 port() const;
    // "http://127.0.0.1:PORT" followed by the path.
    QString redirectUri() const;
    bool isListening() const;
    // Stops listening and drops every connection; no signal follows.
    void close();
    void setPages(const LoopbackPages &pages) { m_pages = pages; }

    static constexpr int kMaxConnections = 8;
    static constexpr int kRequestTimeoutMs = 10000;

Q_SIGNALS:
    // The request on the expected path: its outcome (state already checked).
    void answered(const oauth::RedirectOutcome &outcome);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *s);
    void reply(QTcpSocket *s, int status, const QString &text);
    void finish(QTcpSocket *s, const RedirectOutcome &outcome);

    QTcpServer m_server;
    LoopbackPages m_pages;
    QString m_path;
    QString m_state;
    bool m_done = false;
    QHash<QTcpSocket *, QByteArray> m_pending;  // connections still sending their request
};

} // namespace oauth

Q_DECLARE_METATYPE(oauth::RedirectOutcome)
