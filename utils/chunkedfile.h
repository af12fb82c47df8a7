#pragma once
// A file written in large blocks that appears only once complete (written
// beside it under a temporary name, then renamed): what the CSV and vCard
// writers share.
#include <QByteArray>
#include <QSaveFile>
#include <QString>

class ChunkedFile {
public:
    // Throws std::runtime_error("cannot write <path>: <reason>"), as every
    // failure later does. `start` is written first (a byte-order mark).
    explicit ChunkedFile(const QString &path, const QByteArray &start = QByteArray());
    void append(const QByteArray &bytes);
    // Puts the file in place; without it nothing is left on disk.
    void commit();

private:
    void flush();
    [[noreturn]] void fail();

    QString m_path;
    QSaveFile m_file;
    QByteArray m_buffer;
};
