#pragma once
// The scripted IMAP server tests/scripts/fakeimap.py, run for one test: it
// listens on port 993 of a free address among 127.0.0.5 ... 127.0.0.9 with
// the test certificate (or another one, or none) and is killed when this
// object goes away.
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

class FakeImap {
public:
    FakeImap() = default;
    ~FakeImap();
    FakeImap(const FakeImap &) = delete;
    FakeImap &operator=(const FakeImap &) = delete;

    enum class Cert {
        Test,       // the test CA's certificate for the loopback addresses
        OtherHost,  // the test CA's certificate for "other.invalid"
        OtherCa,    // a certificate for the loopback addresses from a CA no test trusts
        None,       // no TLS at all: plain IMAP on port 993
    };
    // Starts the server with a scenario (see fakeimap.py) and further
    // arguments ("--maildir", DIR ...); false on failure.
    bool start(const QString &scenario, Cert cert = Cert::Test, const QStringList &extra = {});
    // The address it listens on (a host text for Client::open).
    QString host() const { return m_host; }
    // The command lines received so far, in order (waits briefly for output).
    QStringList commands();
    // The tags of the commands among them that the client sent without
    // waiting for the answer to the one before.
    QStringList pipelined();
    // Messages written as a Maildir for the server (--maildir DIR), in order.
    static bool writeMaildir(const QString &dir, const QList<QByteArray> &messages);

private:
    QProcess m_proc;
    QString m_host;
    void readOutput();

    QStringList m_cmds;
    QStringList m_pipelined;
};
