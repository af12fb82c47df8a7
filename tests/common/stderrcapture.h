#pragma once
// Captures what the code under test prints on standard error (file
// descriptor 2), or on another descriptor (1: standard output), so a test can
// check the diagnostic lines it expects.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <unistd.h>

namespace testenv {

class StderrCapture {
public:
    explicit StderrCapture(int fd = 2) : m_fd(fd)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        m_saved = ::dup(m_fd);
        m_file = std::tmpfile();
        if (m_file) ::dup2(::fileno(m_file), m_fd);
    }
    ~StderrCapture() { finish(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Stops capturing (once) and returns everything captured.
    QString finish()
    {
        if (m_saved < 0) return m_text;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
        m_saved = -1;
        if (m_file) {
            QByteArray bytes;
            std::rewind(m_file);
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0) bytes.append(buf, static_cast<int>(n));
            std::fclose(m_file);
            m_file = nullptr;
            m_text = QString::fromUtf8(bytes);
        }
        return m_text;
    }

    // The diagnostic lines ("error: op: reason") among what was captured.
    QStringList errorLines()
    {
        QStringList lines;
        const QStringList all = finish().split(QLatin1Char('\n'));
        for (const QString &l : all)
            if (l.startsWith(QLatin1String("error: "))) lines.append(l);
        return lines;
    }

private:
    int m_fd = 2;
    int m_saved = -1;
    std::FILE *m_file = nullptr;
    QString m_text;
};

} // namespace testenv
