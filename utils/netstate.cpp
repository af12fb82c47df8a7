#include <climits>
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

std::optional<int> portNumber(const QString &text)
{
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    if (i == t.size()) return std::nullopt;
    qint64 value = 0;
    for (; i < t.size(); ++i) {
        const int digit = t[i].category() == QChar::Number_DecimalDigit ? t[i].digitValue() : -1;
        if (digit < 0) return std::nullopt;
        value = qMin<qint64>(value * 10 + digit, qint64(INT_MAX) + 1);
    }
    if (negative) value = -value;
    return int(qBound<qint64>(INT_MIN, value, INT_MAX));
}

} // namespace netstate
