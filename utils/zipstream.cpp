/*
 * Builds a zip archive in one forward pass, going back only to fill in the header of a streamed
 * entry. Each entry is a local header followed by raw deflate data, and is also recorded in
 * m_entries, from which finish() writes the central directory. add() compresses a whole block at
 * once, while begin(), write() and end() feed one entry piece by piece; m_open keeps the two ways
 * from mixing. All entries share one zlib state, reset before each. Compressed bytes gather in
 * m_out, and m_pos counts them whether or not they have reached the file, so offsets taken from it
 * hold before a flush.
 */
#include "utils/zipstream.h"

#include "utils/writeall.h"

#include <QFile>

#include <zlib.h>

#include <cstring>

namespace {

constexpr quint32 kLocalSig = 0x04034b50;
constexpr quint32 kCentralSig = 0x02014b50;
constexpr quint32 kEndSig = 0x06054b50;
constexpr quint32 kEnd64Sig = 0x06064b50;
constexpr quint32 kLocator64Sig = 0x07064b50;
// Years since 1980 from bit 9, the month from bit 5, the day below: 0x0021.
constexpr quint16 kDosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01
// In a 32-bit size or offset field this value means that the real one is in a ZIP64 field.
constexpr quint32 kMax32 = 0xFFFFFFFFu;
constexpr int kOutSize = 1 << 20; // compressed bytes gathered before a write

void put64(QByteArray &b, quint64 v)
{
    put_le32(b, quint32(v));
    put_le32(b, quint32(v >> 32));
}

} // namespace

struct ZipStream::Deflater {
    z_stream z{};
    int level = Z_DEFAULT_COMPRESSION;
    quint16 flags = 0; // the general purpose bits that say how hard it packed
};

ZipStream::ZipStream(QFile *file, int level, quint64 limit) : m_file(file), m_z(new Deflater), m_limit(limit)
{
    m_z->level = level;
    // As zip tools mark it: 8-9 maximum, 2 fast, 1 super fast.
    m_z->flags = level >= 8 ? 2 : level == 2 ? 4 : level == 1 ? 6 : 0;
    // The negative window size makes zlib emit raw deflate data without its own header and
    // trailer, which is what a zip entry holds.
    if (deflateInit2(&m_z->z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    m_out.reserve(kOutSize);
}

// Frees zlib's state only: bytes still in m_out are dropped, so the archive is complete only after
// finish().
ZipStream::~ZipStream()
{
    deflateEnd(&m_z->z);
}

void ZipStream::failed() const
{
    throw Error(m_file->errorString().toStdString());
}

void ZipStream::out(const char *data, qint64 size)
{
    // The gathered bytes go first, so that a large block written directly cannot overtake them.
    // With 1,000,000 bytes gathered, 100,000 more would pass 1,048,576 and cause a flush.
    if (m_out.size() + size > kOutSize) flushOut();
    if (size >= kOutSize) {
        if (m_file->write(data, size) != size) failed();
    } else {
        m_out.append(data, int(size));
    }
    m_pos += quint64(size);
}

void ZipStream::flushOut()
{
    if (m_out.isEmpty()) return;
    if (m_file->write(m_out) != m_out.size()) failed();
    m_out.resize(0); // the capacity stays: reserved
}

// The length depends only on the name and zip64, never on the sizes or checksum. end() relies on
// this when it writes the finished header over the one from begin().
QByteArray ZipStream::localHeader(const Entry &e) const
{
    QByteArray h;
    put_le32(h, kLocalSig);
    put_le16(h, e.zip64 ? 45 : 20);
    put_le16(h, m_z->flags);
    put_le16(h, 8); // deflated
    put_le16(h, 0);
    put_le16(h, kDosDate);
    put_le32(h, e.crc);
    put_le32(h, e.zip64 ? kMax32 : quint32(e.compressed));
    put_le32(h, e.zip64 ? kMax32 : quint32(e.size));
    put_le16(h, quint16(e.name.size()));
    // Two 2-byte fields (id and length) and two 8-byte sizes.
    put_le16(h, e.zip64 ? 20 : 0);
    h += e.name;
    if (e.zip64) {
        put_le16(h, 0x0001);
        put_le16(h, 16);
        put64(h, e.size);
        put64(h, e.compressed);
    }
    return h;
}

void ZipStream::add(const char *name, const QByteArray &data)
{
    if (m_open) throw std::logic_error("ZipStream: add inside a streamed entry");
    z_stream &z = m_z->z;
    deflateReset(&z);
    // deflateBound() gives the worst case, so a single call with Z_FINISH is sure to reach the end
    // of the stream.
    QByteArray packed(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(packed.data());
    z.avail_out = uInt(packed.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::logic_error("ZipStream: deflate did not finish");
    packed.resize(packed.size() - int(z.avail_out));

    Entry e;
    e.name = name;
    e.crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
    e.compressed = quint64(packed.size());
    e.size = quint64(data.size());
    e.offset = m_pos;
    const QByteArray header = localHeader(e);
    out(header.constData(), header.size());
    out(packed.constData(), packed.size());
    m_entries.append(e);
}

void ZipStream::begin(const char *name, bool zip64)
{
    if (m_open) throw std::logic_error("ZipStream: begin inside a streamed entry");
    deflateReset(&m_z->z);
    Entry e;
    e.name = name;
    e.offset = m_pos;
    e.zip64 = zip64;
    const QByteArray header = localHeader(e); // sizes and checksum follow in end()
    out(header.constData(), header.size());
    // write(), deflateInput() and end() work on the last entry of the list, so it has to be there
    // before any data comes.
    m_entries.append(e);
    m_open = true;
}

void ZipStream::write(const char *data, qint64 size)
{
    if (!m_open) throw std::logic_error("ZipStream: write outside a streamed entry");
    Entry &e = m_entries.last();
    e.size += quint64(size);
    while (size > 0) {
        // zlib counts input in 32 bits, so it is handed over in pieces of at most 1 GiB: 2.5 GiB
        // goes as 1, 1 and 0.5.
        const uInt piece = uInt(qMin<qint64>(size, 1 << 30));
        e.crc = quint32(crc32(e.crc, reinterpret_cast<const Bytef *>(data), piece));
        deflateInput(data, piece, false);
        data += piece;
        size -= piece;
    }
}

// Runs deflate over the input, its output straight into the spare room of
// m_out.
void ZipStream::deflateInput(const char *data, qint64 size, bool last)
{
    z_stream &z = m_z->z;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = uInt(size);
    Entry &e = m_entries.last();
    for (;;) {
        if (m_out.size() == kOutSize) flushOut();
        const int used = m_out.size();
        // Stays within the capacity reserved in the constructor, so nothing is reallocated; the
        // size is cut back to the bytes really made after the call.
        m_out.resize(kOutSize);
        z.next_out = reinterpret_cast<Bytef *>(m_out.data() + used);
        z.avail_out = uInt(kOutSize - used);
        const int ret = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        const int made = kOutSize - used - int(z.avail_out);
        m_out.resize(used + made);
        m_pos += quint64(made);
        e.compressed += quint64(made);
        if (ret == Z_STREAM_END) return;
        // Z_BUF_ERROR only says that no progress was possible. It comes up when the previous round
        // used all input and exactly filled m_out: the next round flushes, makes 0 bytes and
        // returns below.
        if (ret != Z_OK && ret != Z_BUF_ERROR) throw std::logic_error("ZipStream: deflate failed");
        // Spare output room shows that deflate holds back no finished output; with a full buffer
        // there may be more to fetch.
        if (!last && z.avail_in == 0 && z.avail_out > 0) return;
    }
}

void ZipStream::end()
{
    if (!m_open) throw std::logic_error("ZipStream: end outside a streamed entry");
    deflateInput(nullptr, 0, true);
    m_open = false;
    const Entry &e = m_entries.last();
    // The limit itself counts as too large, since 0xFFFFFFFF is the ZIP64 marker.
    if (!e.zip64 && (e.size >= m_limit || e.compressed >= m_limit))
        throw Error("the entry " + e.name.toStdString() + " is larger than 4 GB and was begun without ZIP64");
    // Must precede the seek: m_out belongs at the end of the file, and may still hold the very
    // header to be overwritten. Afterwards the file's end is at m_pos, where the last seek
    // returns.
    flushOut();
    const QByteArray header = localHeader(e);
    if (!m_file->seek(qint64(e.offset)) || m_file->write(header) != header.size() || !m_file->seek(qint64(m_pos)))
        failed();
}

void ZipStream::finish()
{
    if (m_open) throw std::logic_error("ZipStream: finish inside a streamed entry");
    const quint64 start = m_pos;
    QByteArray cd;
    for (const Entry &e : qAsConst(m_entries)) {
        // ZIP64 fields only for what does not fit in 32 bits, in the
        // format's order: size, compressed size, offset. (An entry begun
        // with ZIP64 that stayed small has them in its local header only,
        // as zip tools write it: LibreOffice 7.4 reads no ZIP64 field of
        // the central directory.)
        const bool sizes64 = e.size >= m_limit || e.compressed >= m_limit;
        const bool offset64 = e.offset >= m_limit;
        QByteArray extra;
        if (sizes64 || offset64) {
            put_le16(extra, 0x0001);
            put_le16(extra, quint16((sizes64 ? 16 : 0) + (offset64 ? 8 : 0)));
            if (sizes64) {
                put64(extra, e.size);
                put64(extra, e.compressed);
            }
            if (offset64) put64(extra, e.offset);
        }
        const quint16 version = e.zip64 || !extra.isEmpty() ? 45 : 20;
        put_le32(cd, kCentralSig);
        put_le16(cd, version); // made by: MS-DOS attributes
        put_le16(cd, version);
        put_le16(cd, m_z->flags);
        put_le16(cd, 8);
        put_le16(cd, 0);
        put_le16(cd, kDosDate);
        put_le32(cd, e.crc);
        put_le32(cd, sizes64 ? kMax32 : quint32(e.compressed));
        put_le32(cd, sizes64 ? kMax32 : quint32(e.size));
        put_le16(cd, quint16(e.name.size()));
        put_le16(cd, quint16(extra.size()));
        put_le16(cd, 0); // comment
        put_le16(cd, 0); // disk
        put_le16(cd, 0); // internal attributes
        put_le32(cd, 0); // external attributes
        put_le32(cd, offset64 ? kMax32 : quint32(e.offset));
        cd += e.name;
        cd += extra;
    }
    out(cd.constData(), cd.size());

    const quint64 size = quint64(cd.size());
    const quint16 count = quint16(m_entries.size());
    QByteArray tail;
    if (start >= m_limit || size >= m_limit) {
        // out() has already counted the directory, so this is the offset just behind it, which the
        // locator below needs.
        const quint64 record = m_pos;
        put_le32(tail, kEnd64Sig);
        put64(tail, 44); // the record's size after this field
        put_le16(tail, 45);
        put_le16(tail, 45);
        put_le32(tail, 0);
        put_le32(tail, 0);
        put64(tail, count);
        put64(tail, count);
        put64(tail, size);
        put64(tail, start);
        put_le32(tail, kLocator64Sig);
        put_le32(tail, 0);
        put64(tail, record);
        put_le32(tail, 1);
    }
    put_le32(tail, kEndSig);
    put_le16(tail, 0);
    put_le16(tail, 0);
    put_le16(tail, count);
    put_le16(tail, count);
    put_le32(tail, size >= m_limit ? kMax32 : quint32(size));
    put_le32(tail, start >= m_limit ? kMax32 : quint32(start));
    put_le16(tail, 0); // comment
    out(tail.constData(), tail.size());
    flushOut();
}
