// The zip writer under the .xlsx package, read back by Python's zipfile,
// which checks every entry's size and checksum.
#include "common/testenv.h"
#include "utils/zipstream.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {

// Each entry of the archive as zipfile reads it: name, size, SHA-1 of the
// bytes; and whether its last end record is the ZIP64 one.
const char kReader[] = R"(
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    entries = [[i.filename, i.file_size, hashlib.sha1(z.read(i)).hexdigest()] for i in z.infolist()]
data = open(sys.argv[1], "rb").read()
print(json.dumps({"bad": bad, "entries": entries, "zip64_end": data.rfind(b"PK\x06\x06") >= 0}))
)";

QJsonObject readZip(const QString &path, QString *error)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kReader), path});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Bytes that deflate neither to nothing nor not at all.
QByteArray sample(int size)
{
    QByteArray b;
    b.reserve(size);
    quint32 x = 1;
    while (b.size() < size) {
        x = x * 1103515245 + 12345;
        b += (x >> 16) % 3 ? "<c r=\"A1\"><v>" : QByteArray::number(x);
    }
    b.truncate(size);
    return b;
}

QString sha1(const QByteArray &b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha1).toHex());
}

} // namespace

class TestZipStream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Whole entries, an empty one, and a streamed one given in pieces of
    // every size (none, small, beyond the output buffer): plainly, with
    // ZIP64 room in the streamed entry's header, and with the limit so low
    // that every size and offset takes ZIP64 fields and the archive ends
    // with the ZIP64 records.
    void readBack_data()
    {
        QTest::addColumn<bool>("zip64");
        QTest::addColumn<quint64>("limit");
        QTest::addColumn<bool>("zip64End");
        QTest::newRow("plain") << false << quint64(0xFFFFFFFFu) << false;
        QTest::newRow("ZIP64 room") << true << quint64(0xFFFFFFFFu) << false;
        QTest::newRow("ZIP64 fields everywhere") << true << quint64(1) << true;
    }
    void readBack()
    {
        QFETCH(bool, zip64);
        QFETCH(quint64, limit);
        QFETCH(bool, zip64End);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.zip"));
        const QByteArray small("<x>hello</x>"), big = sample(3 << 20);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            ZipStream zip(&f, 2, limit);
            zip.add("a.xml", small);
            zip.add("empty", QByteArray());
            zip.begin("dir/big.xml", zip64);
            int at = 0;
            for (const int piece : {0, 1, 1000, 1 << 21, 7}) {
                zip.write(big.constData() + at, piece);
                at += piece;
            }
            zip.write(big.constData() + at, big.size() - at);
            zip.end();
            zip.finish();
        }
        QString error;
        const QJsonObject got = readZip(path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(got.value(QStringLiteral("bad")).isNull());
        QCOMPARE(got.value(QStringLiteral("zip64_end")).toBool(), zip64End);
        const QJsonArray entries = got.value(QStringLiteral("entries")).toArray();
        const QJsonArray want = {QJsonArray{"a.xml", small.size(), sha1(small)}, QJsonArray{"empty", 0, sha1({})},
                                 QJsonArray{"dir/big.xml", big.size(), sha1(big)}};
        QCOMPARE(entries, want);
    }

    // A streamed entry beyond the limit without ZIP64 room cannot be told
    // right: refused, not written wrong.
    void entryTooLargeWithoutZip64()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("t.zip")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        ZipStream zip(&f, 2, 1000);
        zip.begin("big.xml", false);
        zip.write(sample(5000).constData(), 5000);
        try {
            zip.end();
            QFAIL("no error");
        } catch (const ZipStream::Error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("4 GB")), e.what());
        }
    }

    // A full disk is reported in the system's words.
    void fullDisk()
    {
        QFile f(QStringLiteral("/dev/full"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) QSKIP("no /dev/full");
        ZipStream zip(&f, 2);
        zip.add("a.xml", QByteArray("<x/>"));
        try {
            zip.finish();
            QFAIL("no error");
        } catch (const ZipStream::Error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString::fromLocal8Bit(std::strerror(ENOSPC)));
        }
    }
};

QTEST_GUILESS_MAIN(TestZipStream)
#include "TestZipStream.moc"
