// Every kept fuzz input, once, through the same entry functions as the
// libFuzzer programs: the seed corpus (tests/fuzz/corpus/<target>/) and each
// input that once crashed, leaked, hung or broke a property
// (tests/fuzz/regressions/<target>/<name>). A finding stays fixed because
// this runs in the normal suite under the sanitizers.
#include "fuzz/targets.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

const QString kRoot = QStringLiteral(SORVADEL_SOURCE_DIR "/tests/fuzz");

const fuzz::Target *targetNamed(const QString &name)
{
    for (const fuzz::Target &t : fuzz::targets())
        if (name == QLatin1String(t.name)) return &t;
    return nullptr;
}

} // namespace

class TestFuzzRegressions : public QObject {
    Q_OBJECT

private slots:
    // A folder for a target that does not exist would silently run nothing.
    void everyFolderNamesATarget()
    {
        for (const QString &kind : {QStringLiteral("corpus"), QStringLiteral("regressions")}) {
            const QDir d(kRoot + QLatin1Char('/') + kind);
            for (const QString &name : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                QVERIFY2(targetNamed(name), qPrintable(kind + QLatin1Char('/') + name + " names no fuzz target"));
        }
        QVERIFY(QDir(kRoot + QStringLiteral("/corpus")).exists());
    }

    void keptInputs_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path");
        for (const QString &kind : {QStringLiteral("regressions"), QStringLiteral("corpus")}) {
            const QDir d(kRoot + QLatin1Char('/') + kind);
            for (const QString &target : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QDir td(d.filePath(target));
                for (const QString &file : td.entryList(QDir::Files, QDir::Name))
                    QTest::newRow(qPrintable(kind + QLatin1Char('/') + target + QLatin1Char('/') + file))
                        << target << td.filePath(file);
            }
        }
    }

    void keptInputs()
    {
        QFETCH(QString, target);
        QFETCH(QString, path);
        const fuzz::Target *t = targetNamed(target);
        QVERIFY(t);
        QFile f(path);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.errorString()));
        const QByteArray in = f.readAll();
        try {
            t->run(reinterpret_cast<const uint8_t *>(in.constData()), size_t(in.size()));
        } catch (const fuzz::PropertyViolation &e) {
            QFAIL(e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "TestFuzzRegressions.moc"
