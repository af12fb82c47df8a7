// The worker thread as the window uses it: inputs handed over, the run on its
// own thread, its reports as queued signals in order, one end report.
#include "common/fakeimap.h"
#include "common/testenv.h"
#include "mail/workers/extractthread.h"

#include <QSignalSpy>
#include <QtTest>

class TestExtractThread : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        registerRecordTypes();
        testenv::trustTestCa();
    }

    void signalsOfARun()
    {
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("ok")));
        ExtractThread t;
        t.endpoint.host = fake.host();
        t.endpoint.account = QStringLiteral("u");
        t.endpoint.credential = imap::Credential::appPassword(QStringLiteral("p"));
        t.labels = QStringList{QStringLiteral("A")};
        t.kind = matchers::DataKind::Email;
        t.fields.from = true;
        t.needstop = true;  // left over from an earlier run: a new run starts afresh

        // Everything arrives queued on this thread, in the order emitted.
        QStringList order;
        QObject ctx;
        connect(&t, &ExtractThread::processitemsign, &ctx, [&](const ProgressInfo &p) { order << "progress " + QString::number(p.id); });
        connect(&t, &ExtractThread::updateitemsign, &ctx, [&](const FoundItem &f) { order << "found " + f.data; });
        QList<FinishResult> finish;
        connect(&t, &ExtractThread::finisedsign, &ctx, [&](const FinishResult &f) {
            order << QStringLiteral("finish ") + (f.ok() ? "ok" : "bad");
            finish << f;
        });
        t.launch();
        QTRY_VERIFY_WITH_TIMEOUT(!finish.isEmpty(), 30000);
        QVERIFY(t.wait(5000));
        QCOMPARE(order, (QStringList{"progress 1", "found uid101@example.com", "progress 2", "found uid102@example.com",
                                     "finish ok"}));
        QCOMPARE(finish[0].scanned, 2);
        QVERIFY(!t.needstop);
    }
};

QTEST_MAIN(TestExtractThread)
#include "TestExtractThread.moc"
