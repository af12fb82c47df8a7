#pragma once
// Runs one call while the disk is "full": a 64 KiB file size limit stands in
// for it (SIGXFSZ ignored, so the write fails with EFBIG instead of killing
// the test). Returns the message of the std::runtime_error the call threw,
// or an empty text when it threw none. Limits are restored afterwards.
#include <QString>
#include <csignal>
#include <stdexcept>
#include <sys/resource.h>

namespace testenv {

template<typename Call>
QString failureWhileDiskFull(Call call)
{
    rlimit saved{};
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) return QStringLiteral("getrlimit failed");
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    QString message;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
        message = QStringLiteral("setrlimit failed");
    } else {
        try {
            call();
        } catch (const std::runtime_error &e) {
            message = QString::fromUtf8(e.what());
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    return message;
}

} // namespace testenv
