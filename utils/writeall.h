#pragma once
#include <QByteArray>
#include <QIODevice>

// Writes all of data. A short write is retried, so that a failure (disk full)
// comes back as false with the system's reason in out.errorString().
bool write_all(QIODevice &out, const QByteArray &data);
