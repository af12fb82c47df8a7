// Takes the screenshots of the README and the AppStream metainfo: the main
// window after an extraction of the messages sent in 2024, in the light and
// the dark theme. Run by tools/screenshots.sh, which starts the test
// services and a virtual display; it logs in to the test Dovecot as a person
// would, extracts from a mailbox it seeds with a few dozen plausible
// messages sent over fourteen months (addresses under the example domains
// only) and saves <out>/main-light.png and main-dark.png; beside them, to
// look at, contacts-light.png and contacts-dark.png with the table scrolled
// to the values' figures, and the Summary in both themes (summary-light.png,
// summary-dark.png).
#include "app/summaryview.h"
#include "app/theme.h"
#include "common/maildir.h"
#include "common/testenv.h"
#include "common/windowharness.h"
#include "utils/translating.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>
#include <cstdio>

namespace {

const char *kUser = "spareuser";

struct Person {
    const char *name;
    const char *address;
    const char *company;
};

const Person kPeople[] = {
    {"Maria Keller", "maria.keller@keller-interiors.example", "Keller Interiors"},
    {"Tomas Ortega", "t.ortega@example.org", "Ortega Logistics"},
    {"Aiko Saito", "aiko.saito@saito-design.example", "Saito Design"},
    {"Jonathan Price", "jprice@example.com", "Price & Sons"},
    {"Lucia Fernandez", "lucia.fernandez@example.org", "Fernández Consulting"},
    {"Peter Novak", "peter.novak@novak-engineering.example", "Novak Engineering"},
    {"Grace Adeyemi", "grace@example.com", "Adeyemi Foods"},
    {"Henrik Dahl", "henrik.dahl@example.org", "Dahl Furniture"},
    {"Sophie Laurent", "s.laurent@example.net", "Atelier Laurent"},
    {"Wei Zhang", "wei.zhang@example.com", "Zhang Trading"},
    {"Olivia Brooks", "olivia.brooks@keller-interiors.example", "Brooks Events"},
    {"Rafael Costa", "rafael.costa@example.net", "Costa Imports"},
};

const char *const kSubjects[] = {
    "Quote request for 40 office chairs", "Re: Delivery schedule for March", "Invoice 2024-118",
    "Meeting next Tuesday?", "New price list", "Re: Sample order", "Question about your catalogue",
    "Order confirmation", "Updated contact details", "Re: Trade fair stand",
};

QByteArray message(int n, const Person &from, const Person &cc, const char *folderTo)
{
    const QByteArray subject = kSubjects[n % (sizeof kSubjects / sizeof *kSubjects)];
    QByteArray m = "From: " + QByteArray(from.name) + " <" + from.address + ">\r\n";
    m += "To: " + QByteArray(folderTo) + "\r\n";
    if (n % 3 == 0) m += "Cc: " + QByteArray(cc.address) + "\r\n";
    m += "Subject: " + subject + "\r\n";
    // From November 2023 to December 2024.
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int month = 10 + (n * 5) % 14;  // months after January 2023
    m += QByteArray("Date: ") + QByteArray::number(1 + n % 27) + " " + kMonths[month % 12] + " " +
         QByteArray::number(2023 + month / 12) + " 09:" + QByteArray::number(10 + n % 50) + ":00 +0100\r\n";
    m += "Message-ID: <shot" + QByteArray::number(n) + "@example.com>\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    m += "Hello,\r\n\r\nthank you for your message. Please send the documents to " + QByteArray(cc.address) +
         " as well, she handles the orders for " + cc.company + " from now on.\r\n\r\nBest regards,\r\n" + from.name +
         "\r\n" + from.company + "\r\n";
    return m;
}

bool seed()
{
    if (!maildir::reset(QString::fromLatin1(kUser))) return false;
    const QStringList folders = {QStringLiteral("Customers"), QStringLiteral("Orders"), QStringLiteral("Suppliers")};
    for (const QString &f : folders)
        if (!maildir::createFolder(QString::fromLatin1(kUser), f)) return false;
    const int people = int(sizeof kPeople / sizeof *kPeople);
    for (int n = 0; n < 36; ++n) {
        const QString folder = n < 12 ? QStringLiteral("INBOX") : folders.at(n % 3);
        const QByteArray raw = message(n, kPeople[n % people], kPeople[(n * 5 + 3) % people], "sales@example.com");
        if (maildir::addMessage(QString::fromLatin1(kUser), folder, raw).isEmpty()) return false;
    }
    return true;
}

int fail(const char *why)
{
    std::fprintf(stderr, "screenshots: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) return fail("usage: sorvadel-screenshots OUTPUT_FOLDER [LANGUAGE]");
    // Another language than English, to look at (the pictures shipped are English).
    const QString language = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("English");
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString host = testenv::env("SORVADEL_TEST_IMAP_HOST");
    if (host.isEmpty()) return fail("the test services are not running (run tools/screenshots.sh)");
    if (!testenv::trustTestCa()) return fail("cannot trust the test CA");
    if (!seed()) return fail("cannot seed the mailbox");

    // As start-up sets the program up, in English unless told otherwise.
    testenv::WindowEnv env;
    env.writeConfig("{\"firstrun\": false}");
    if (!QFileInfo::exists(QStringLiteral("lang/%1.csv").arg(language))) return fail("no such language file");
    translating.load(QStringLiteral("lang/%1.csv").arg(language));
    QCoreApplication::installTranslator(new utils::FormTranslator(translating, &app));
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
    app.setStyleSheet(theme_stylesheet(QStringLiteral("light")));

    HarnessWindow w;
    w.move(0, 0);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) return fail("the window did not show");

    w.useServer(host);
    w.ui->lineEdit_account->setText(QString::fromLatin1(kUser));
    w.ui->lineEdit_apppass->setText(testenv::env("SORVADEL_TEST_IMAP_PASSWORD"));
    w.ui->pushButton_login->click();
    if (!QTest::qWaitFor([&] { return w.ui->pushButton_login->isEnabled(); }, 30000) ||
        w.ui->listWidget_labels->count() == 0)
        return fail("login failed");

    for (int i = 0; i < w.ui->listWidget_labels->count(); ++i)
        w.ui->listWidget_labels->item(i)->setCheckState(Qt::Checked);
    for (int i = 0; i < w.ui->listWidget_fields->count(); ++i)
        w.ui->listWidget_fields->item(i)->setCheckState(Qt::Checked);
    w.ui->comboBox_datatype->setCurrentIndex(0); // Email
    // The messages sent in 2024.
    w.ui->checkBox_sentsince->setChecked(true);
    w.ui->dateEdit_sentsince->setDate(QDate(2024, 1, 1));
    w.ui->checkBox_sentuntil->setChecked(true);
    w.ui->dateEdit_sentuntil->setDate(QDate(2024, 12, 31));
    w.ui->pushButton_extract->click();
    if (!QTest::qWaitFor([&] { return w.ui->pushButton_extract->text() == translating.convert(QStringLiteral("Extract")); }, 60000))
        return fail("the extraction did not end");
    QTest::qWait(500); // the last rows and the status line

    for (const char *theme : {"light", "dark"}) {
        app.setStyleSheet(theme_stylesheet(QString::fromLatin1(theme)));
        QTest::qWait(300);
        const QString file = out + QStringLiteral("/main-%1.png").arg(QString::fromLatin1(theme));
        if (!w.grab().save(file)) return fail("cannot save a screenshot");
        std::printf("%s\n", qPrintable(file));
    }
    // The values' figures, the table scrolled to its last columns.
    QScrollBar *across = w.ui->tableWidget_results->horizontalScrollBar();
    across->setValue(across->maximum());
    for (const char *theme : {"light", "dark"}) {
        app.setStyleSheet(theme_stylesheet(QString::fromLatin1(theme)));
        QTest::qWait(300);
        across->setValue(across->maximum());
        const QString file = out + QStringLiteral("/contacts-%1.png").arg(QString::fromLatin1(theme));
        if (!w.grab().save(file)) return fail("cannot save a screenshot");
        std::printf("%s\n", qPrintable(file));
    }
    across->setValue(0);
    app.setStyleSheet(theme_stylesheet(QStringLiteral("light")));

    // The Summary beside the window, in both themes.
    w.ui->pushButton_summary->click();
    SummaryDialog *summary = w.summary();
    if (!summary || !QTest::qWaitForWindowExposed(summary)) return fail("the Summary did not show");
    summary->move(40, 40);
    for (const char *theme : {"light", "dark"}) {
        app.setStyleSheet(theme_stylesheet(QString::fromLatin1(theme)));
        summary->setTheme(QString::fromLatin1(theme));
        QTest::qWait(300);
        const QString file = out + QStringLiteral("/summary-%1.png").arg(QString::fromLatin1(theme));
        if (!summary->grab().save(file)) return fail("cannot save a screenshot");
        std::printf("%s\n", qPrintable(file));
    }
    summary->close();
    app.setStyleSheet(theme_stylesheet(QStringLiteral("light")));

    // The question an unfinished run brings: a run stopped before its first
    // label, then Extract again; the box is shown over the window as a person
    // sees it, saved, and cancelled.
    w.ui->pushButton_extract->click();
    w.ui->pushButton_extract->click();  // Stop, at once
    if (!QTest::qWaitFor([&] { return w.ui->pushButton_extract->text() == translating.convert(QStringLiteral("Extract")); }, 60000))
        return fail("the stopped run did not end");
    QTest::qWait(300);
    w.realChoices = true;
    QString boxShot;
    QTimer::singleShot(800, [&] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box) return;
        const QString file = out + QStringLiteral("/continue-question.png");
        if (QGuiApplication::primaryScreen()->grabWindow(0).save(file)) boxShot = file;
        box->close();
    });
    w.ui->pushButton_extract->click();
    QTest::qWait(300);
    if (boxShot.isEmpty()) return fail("no question about the unfinished run");
    std::printf("%s\n", qPrintable(boxShot));
    w.hide();
    return 0;
}
