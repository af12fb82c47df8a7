#pragma once
// Configuration files as bytes, for the tests of their written form.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest>

#include <initializer_list>

namespace testenv {

// The platform's line end, as the written form uses it.
#ifdef Q_OS_WIN
inline const QByteArray NL = "\r\n";
#else
inline const QByteArray NL = "\n";
#endif

// The parts joined by line ends, none after the last.
inline QByteArray lines(std::initializer_list<const char *> parts)
{
    QByteArray out;
    for (const char *p : parts) {
        if (!out.isEmpty()) out += NL;
        out += p;
    }
    return out;
}

// The file's bytes, or "<missing>".
inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return f.readAll();
}

// Fails the calling test when the file cannot be written.
inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

} // namespace testenv
