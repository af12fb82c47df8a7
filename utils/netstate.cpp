#include "utils/netstate.h"

#include <mutex>

namespace netstate {
namespace {
std::mutex g_lock;
Snapshot g_state;
} // namespace

Snapshot snapshot()
{
    std::lock_guard<std::mutex> l(g_lock);
    return g_state;
}

void setProxy(const Proxy &p)
{
    std::lock_guard<std::mutex> l(g_lock);
    g_state.proxy = p;
}

void clearProxy()
{
    std::lock_guard<std::mutex> l(g_lock);
    g_state.proxy.reset();
}

void installTimeout(int ms)
{
    std::lock_guard<std::mutex> l(g_lock);
    g_state.timeoutMs = ms;
}

int effectiveTimeoutMs(const Snapshot &s)
{
    return s.timeoutMs ? *s.timeoutMs : kInitialTimeoutMs;
}

void resetForTests()
{
    std::lock_guard<std::mutex> l(g_lock);
    g_state = Snapshot{};
}

} // namespace netstate
