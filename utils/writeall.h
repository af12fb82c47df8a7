#pragma once
#include <QByteArray>
#include <QIODevice>

#include <QString>

// Writes all of data. A short write is retried, so that a failure (disk full)
// comes back as false with the system's reason in out.errorString().
bool write_all(QIODevice &out, const QByteArray &data);

// Throws std::runtime_error "cannot write PATH: REASON", the writers' failure.
[[noreturn]] void throw_write_error(const QString &path, const QString &reason);

// Little-endian numbers appended to a byte buffer (the file formats' order).
inline void put_le16(QByteArray &b, quint16 v)
{
    const char c[2] = {char(v & 0xFF), char(v >> 8)};
    b.append(c, 2);
}
inline void put_le32(QByteArray &b, quint32 v)
{
    const char c[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    b.append(c, 4);
}
