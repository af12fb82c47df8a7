#pragma once
// Ctrl+C (SIGINT) and SIGTERM as Qt signals. The handler only writes the
// signal's number into a pipe (all it may safely do); a socket notifier on
// the pipe's other end reports it on the application thread, where the
// session is asked to stop.
#include <QObject>

class QSocketNotifier;

namespace cli {

class StopSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one object at a time.
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // How many have come so far.
    int count() const { return m_count; }

    // Ends the process at once as the signal itself would (the default
    // action), for a second Ctrl+C.
    [[noreturn]] static void endAsSignalled(int signo);

Q_SIGNALS:
    void received(int signo, int count);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
    int m_count = 0;
};

} // namespace cli
