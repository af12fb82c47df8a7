/*
 * Keeps a mutex-guarded list of threads that only grows; running() counts the ones still active at
 * each call, and that count decides whether exit_if_running() returns.
 */
#include "utils/abandon.h"

#include <QList>
#include <QMutex>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace abandon {
namespace {
QMutex g_lock;
// Never destroyed: the threads stay reachable to the very end.
QList<QThread *> &threads()
{
    static auto *list = new QList<QThread *>;
    return *list;
}
} // namespace

void thread(QThread *t)
{
    // A parent would delete the thread along with itself, and destroying a running QThread aborts
    // the program.
    t->setParent(nullptr);
    QMutexLocker l(&g_lock);
    threads().append(t);
}

int running()
{
    QMutexLocker l(&g_lock);
    int n = 0;
    for (const QThread *t : qAsConst(threads())) n += t->isRunning();
    return n;
}

void exit_if_running(int status)
{
    if (running() == 0) return;
    std::fflush(nullptr);
    std::_Exit(status);
}
} // namespace abandon
