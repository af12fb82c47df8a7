#pragma once
// Writer of zip archives as far as an Office Open XML package needs: entries
// deflated in the order they are given, small ones whole and one large one
// streamed, so that its text is never held in memory.
//
// The archive is written to a file that can seek (a streamed entry's sizes
// and checksum are put into its header once it ends; no data descriptors).
// Entries' times are 1980-01-01 00:00, so the same content gives the same
// bytes.
#include <QByteArray>
#include <QVector>

#include <memory>
#include <stdexcept>

class QFile;

class ZipStream {
public:
    // A failed write; what() is the reason as the system words it.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // file is open for writing and empty. level is zlib's, 1 (fastest) to 9.
    // limit is where a size or offset takes ZIP64 fields: 4 GB, lower only
    // for tests of those fields.
    ZipStream(QFile *file, int level, quint64 limit = 0xFFFFFFFFu);
    ~ZipStream();
    ZipStream(const ZipStream &) = delete;
    ZipStream &operator=(const ZipStream &) = delete;

    // A whole entry. name is ASCII.
    void add(const char *name, const QByteArray &data);

    // A streamed entry: begin, write its bytes in pieces of any size, end.
    // With zip64 its local header has room for ZIP64 sizes, which an entry
    // beyond 4 GB needs (without, it fails with an Error). The central
    // directory and the archive's end take ZIP64 fields only where a value
    // is beyond 4 GB.
    void begin(const char *name, bool zip64);
    void write(const char *data, qint64 size);
    void end();

    // Writes the central directory. Nothing may be added afterwards.
    void finish();

private:
    struct Entry {
        QByteArray name;
        quint32 crc = 0;
        quint64 compressed = 0;
        quint64 size = 0;
        quint64 offset = 0;
        bool zip64 = false;
    };
    QByteArray localHeader(const Entry &e) const;
    void deflateInput(const char *data, qint64 size, bool last);
    void out(const char *data, qint64 size);
    void flushOut();
    [[noreturn]] void failed() const;

    struct Deflater;
    QFile *m_file;
    std::unique_ptr<Deflater> m_z;
    QVector<Entry> m_entries;
    quint64 m_pos = 0;       // bytes of the archive so far
    bool m_open = false;     // inside a streamed entry
    quint64 m_limit;
    QByteArray m_out;        // compressed bytes not yet written
};
