/*
 * Repeats partial writes until the device has taken the whole buffer, and formats the exception
 * for failed writes.
 */
#include "utils/writeall.h"

#include <stdexcept>

void throw_write_error(const QString &path, const QString &reason)
{
    throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, reason).toStdString());
}

bool write_all(QIODevice &out, const QByteArray &data)
{
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 n = out.write(data.constData() + done, data.size() - done);
        // Zero also ends the loop, which otherwise might never finish.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
