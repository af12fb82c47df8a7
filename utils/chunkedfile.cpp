#include "utils/chunkedfile.h"

#include "utils/writeall.h"

#include <stdexcept>

namespace {

constexpr int kChunk = 1 << 20;

} // namespace

ChunkedFile::ChunkedFile(const QString &path, const QByteArray &start) : m_path(path), m_file(path), m_buffer(start)
{
    // Unbuffered: the data goes out in large blocks anyway, and a failed
    // write then reports the system's reason (disk full and the like).
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) throw_write_error(path, m_file.errorString());
    m_buffer.reserve(kChunk + 4096);
}

void ChunkedFile::append(const QByteArray &bytes)
{
    m_buffer += bytes;
    if (m_buffer.size() >= kChunk) flush();
}

void ChunkedFile::fail()
{
    const QString reason = m_file.errorString();
    m_file.cancelWriting();
    throw_write_error(m_path, reason);
}

void ChunkedFile::flush()
{
    if (!write_all(m_file, m_buffer)) fail();
    m_buffer.resize(0);  // keeps the reserved capacity
}

void ChunkedFile::commit()
{
    flush();
    if (!m_file.commit()) throw_write_error(m_path, m_file.errorString());
}
