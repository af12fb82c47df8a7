// The settings dialog on real configuration files: what it shows, what OK
// stores, that Cancel stores nothing, and that a failed store is reported.
#include "app/settingsdlg.h"
#include "app/theme.h"
#include "session/connection.h"
#include "utils/confighelp.h"
#include "utils/globals.h"
#include "utils/settingsstore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Plain pointers to widgets that belong to the dialog, so a Fields must not be used once its
// SettingsDlg is gone.
struct Fields {
    QComboBox *proxy;
    QLineEdit *ip;
    QLineEdit *port;
    QComboBox *skin;
    QCheckBox *del;
    QDialogButtonBox *buttons;
};

// Widgets are found by object name and type. findChild gives null when either no longer matches,
// so renaming a widget in the dialog makes the tests crash on a null pointer instead of failing a
// comparison.
Fields fields(SettingsDlg &d)
{
    // The values fill Fields by position. Two combo boxes or two line edits swapped here would
    // still compile, so keep the order of the struct.
    return {d.findChild<QComboBox *>("comboBox_proxy"), d.findChild<QLineEdit *>("lineEdit_ip"),
            d.findChild<QLineEdit *>("lineEdit_port"), d.findChild<QComboBox *>("comboBox_skin"),
            d.findChild<QCheckBox *>("checkBox_delafterextract"), d.findChild<QDialogButtonBox *>("buttonBox")};
}

// A file that is missing or can't be opened reads the same as an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed QVERIFY returns from this helper alone: the calling test is marked failed but runs on.
// The data reaches the disk when f is closed at the end of the function, so callers can open the
// file right after.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Makes the configuration impossible to write for the duration of a scope:
// a read-only folder and file, and for root (who ignores permission bits) an
// effective user without rights to them.
class Unwritable {
public:
    // The modes are set before the user is changed, because afterwards the process no longer owns
    // the folder. For root, 0755 and 0644 let the other user enter and read but not write. For an
    // ordinary user, 0444 stops writing into the file and 0555 stops creating or replacing files
    // beside it.
    Unwritable(const QString &dir, const QString &file) : m_dir(dir), m_file(file)
    {
        if (geteuid() == 0) {
            ::chmod(qPrintable(m_dir), 0755);
            ::chmod(qPrintable(m_file), 0644);
            m_dropped = ::seteuid(65534) == 0;
        } else {
            ::chmod(qPrintable(m_file), 0444);
            ::chmod(qPrintable(m_dir), 0555);
        }
    }
    // Root comes back first, since the dropped user may not change the modes of files it doesn't
    // own. After that the owner can write again, which the next init() needs to remove the file.
    ~Unwritable()
    {
        if (m_dropped) (void)::seteuid(0);
        ::chmod(qPrintable(m_dir), 0700);
        ::chmod(qPrintable(m_file), 0600);
    }
    // An ordinary user is held back by the modes alone. Root counts only if the change of user
    // worked: if seteuid failed, geteuid() is still 0 and m_dropped false, and the test has to be
    // skipped.
    bool active() const { return geteuid() != 0 || m_dropped; }

private:
    QString m_dir, m_file;
    bool m_dropped = false;
};

} // namespace

// One temporary folder serves the whole run, and g_cfg names the same file in it for all tests, so
// they depend on init() to start without a file.
class TestSettingsDlg : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Qt Test runs this before each test function and each data row. It doesn't touch the
    // credential store, so a test that cares about the stored password has to empty it itself.
    void init()
    {
        QVERIFY(m_dir.isValid());
        g_cfg = m_dir.filePath("Sorvadel_config.json");
        QFile::remove(g_cfg);
        // The application object outlives the tests. Without this, a style sheet left by an
        // earlier test could satisfy a later comparison.
        qApp->setStyleSheet(QString());
    }

    void formItems()
    {
        SettingsStore settings(g_cfg);
        SettingsDlg d(settings);
        const Fields f = fields(d);
        QStringList proxies, skins;
        for (int i = 0; i < f.proxy->count(); ++i) proxies << f.proxy->itemText(i);
        for (int i = 0; i < f.skin->count(); ++i) skins << f.skin->itemText(i);
        QCOMPARE(proxies, (QStringList{"Disabled", "HTTP", "HTTPS", "SOCKS4", "SOCKS5"}));
        QCOMPARE(skins, (QStringList{"Dark", "Light"}));  // translated captions of "dark" and "light"
        QVERIFY(!f.proxy->isEditable());
        QVERIFY(!f.skin->isEditable());
        QCOMPARE(d.objectName(), QString("Dialog"));
        QCOMPARE(d.windowTitle(), QString("Settings"));
        QCOMPARE(d.size(), QSize(340, 480));
        // The delete option says what it does right under it.
        QCOMPARE(d.findChild<QLabel *>("label_delwarning")->text(),
                 QString("Every message read is removed from the mail server for good."));
    }

    void defaultsWithoutFile()
    {
        SettingsStore settings(g_cfg);
        SettingsDlg d(settings);
        const Fields f = fields(d);
        QCOMPARE(f.proxy->currentText(), QString("Disabled"));
        QCOMPARE(f.ip->text(), QString("127.0.0.1"));
        QCOMPARE(f.port->text(), QString("1080"));
        QCOMPARE(f.skin->currentText(), QString("Light"));
        QVERIFY(!f.del->isChecked());
        QVERIFY(!QFile::exists(g_cfg)); // opening writes nothing
    }

    // A stored key selects its item (a proxy type in any case, a theme as
    // the style-sheet provider reads it: what is in force), else the first.
    void storedValuesShown_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("skin");
        QTest::addColumn<bool>("del");
        QTest::newRow("all stored")
            << QByteArray(R"({"proxy_type": "SOCKS4", "proxy_ip": "10.1.2.3", "proxy_port": "3128", "theme": "dark", "delafterextract": true})")
            << "SOCKS4" << "10.1.2.3" << "3128" << "Dark" << true;
        // "http" selects the item "HTTP". The keys left out here show their defaults, as without a
        // file.
        QTest::newRow("lower-case proxy, capitalised theme")
            << QByteArray(R"({"proxy_type": "http", "theme": "Light"})")
            << "HTTP" << "127.0.0.1" << "1080" << "Light" << false;
        // "Deaktiviert" matches none of the item texts, so the first item, "Disabled", is
        // selected.
        QTest::newRow("Disabled of another language")
            << QByteArray(R"({"proxy_type": "Deaktiviert", "theme": "light"})")
            << "Disabled" << "127.0.0.1" << "1080" << "Light" << false;
        QTest::newRow("values of the wrong type count as missing")
            << QByteArray(R"({"proxy_port": 1080, "delafterextract": "true"})")
            << "Disabled" << "127.0.0.1" << "1080" << "Light" << false;
        // Text that isn't JSON gives the defaults, like a missing file.
        QTest::newRow("unreadable file")
            << QByteArray("{not json") << "Disabled" << "127.0.0.1" << "1080" << "Light" << false;
    }
    void storedValuesShown()
    {
        QFETCH(QByteArray, json);
        writeAll(g_cfg, json);
        SettingsStore settings(g_cfg);
        SettingsDlg d(settings);
        const Fields f = fields(d);
        QTEST(f.proxy->currentText(), "proxy");
        QTEST(f.ip->text(), "ip");
        QTEST(f.port->text(), "port");
        QTEST(f.skin->currentText(), "skin");
        QTEST(f.del->isChecked(), "del");
        // Opening the dialog must leave the file byte for byte as it was, even when its content
        // can't be parsed or would be spelled differently on saving.
        QCOMPARE(readAll(g_cfg), json);
    }

    // The link to an HTTP proxy (the "HTTPS" choice is one too) is plain:
    // while such a proxy has a user name, a note under the fields says so,
    // following what is chosen and typed.
    void plainProxyLinkNote_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("shown");
        QTest::newRow("HTTP with a user") << "HTTP" << "ann" << true;
        QTest::newRow("HTTPS with a user") << "HTTPS" << "ann" << true;
        QTest::newRow("HTTP without a user") << "HTTP" << "" << false;
        // A name of nothing but blanks counts as no name.
        QTest::newRow("HTTPS, blanks for a user") << "HTTPS" << "  " << false;
        QTest::newRow("SOCKS5 with a user") << "SOCKS5" << "ann" << false;
        QTest::newRow("SOCKS4 with a user") << "SOCKS4" << "ann" << false;
        QTest::newRow("no proxy, a user left") << "Disabled" << "ann" << false;
    }
    void plainProxyLinkNote()
    {
        QFETCH(QString, type);
        QFETCH(QString, user);
        QFETCH(bool, shown);
        writeAll(g_cfg, QStringLiteral(R"({"proxy_type": "%1", "proxy_user": "%2"})").arg(type, user).toUtf8());
        SettingsStore settings(g_cfg);
        SettingsDlg d(settings);
        auto *note = d.findChild<QLabel *>("label_proxynote");
        QVERIFY(note);
        QCOMPARE(note->text(), QString("The link to the proxy itself is not encrypted: this user name and password can be read "
                                       "on the way to it. The mail stays encrypted."));
        // The dialog isn't shown in this test, so isVisible() would be false for every row.
        // isHidden() tells whether the note itself was hidden.
        QCOMPARE(!note->isHidden(), shown);

        // Live: the other kind of proxy, then the user name emptied and typed.
        const Fields f = fields(d);
        auto *userField = d.findChild<QLineEdit *>("lineEdit_proxyuser");
        // Moves to the opposite kind of proxy and makes sure there is a name, so the expected
        // result flips. The row "HTTP without a user" becomes HTTPS with "bob" and the note
        // appears; "HTTP with a user" becomes SOCKS5 and it goes.
        f.proxy->setCurrentText(shown ? "SOCKS5" : "HTTPS");
        userField->setText("bob");
        QCOMPARE(!note->isHidden(), !shown);
        // With the name emptied the note is hidden whichever proxy is chosen, so this holds for
        // all rows.
        userField->clear();
        QVERIFY(note->isHidden());
        f.proxy->setCurrentText("HTTP");
        userField->setText("bob");
        QVERIFY(!note->isHidden());
    }

    // OK writes the keys in order, texts exactly as shown or typed, and
    // applies the stored theme at once.
    void okStoresTheValues_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no file, nothing changed")
            << QByteArray() << false
            << QByteArray(R"({"proxy_type":"Disabled","proxy_ip":"127.0.0.1","proxy_port":"1080","proxy_user":"","theme":"light","delafterextract":false})");
        // The blanks around the address and the port "abc" are expected back unchanged: the dialog
        // neither trims nor checks these fields.
        QTest::newRow("every field changed")
            << QByteArray() << true
            << QByteArray(R"({"proxy_type":"SOCKS5","proxy_ip":" 10.0.0.9 ","proxy_port":"abc","proxy_user":"ann","theme":"dark","delafterextract":true})");
        // Keys already in the file keep their places and get new values, so "http" turns into
        // "HTTP" where it stood. Missing keys are appended in the dialog's order, which is why
        // proxy_ip comes after firstrun.
        QTest::newRow("stale values replaced, other keys kept")
            << QByteArray(R"({"language": "English", "proxy_type": "http", "theme": "Light", "firstrun": false})") << false
            << QByteArray(R"({"language":"English","proxy_type":"HTTP","theme":"light","firstrun":false,"proxy_ip":"127.0.0.1","proxy_port":"1080","proxy_user":"","delafterextract":false})");
    }
    void okStoresTheValues()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, edit);
        QFETCH(QByteArray, expected);
        // An empty array stands for no file at all, not for an empty file.
        if (!before.isEmpty()) writeAll(g_cfg, before);
        SettingsStore settings(g_cfg);
        SettingsDlg d(settings);
        // Shown first, so that the later check for a closed dialog means something.
        d.show();
        const Fields f = fields(d);
        if (edit) {
            f.proxy->setCurrentText("SOCKS5");
            f.ip->setText(" 10.0.0.9 ");
            f.port->setText("abc");
            d.findChild<QLineEdit *>("lineEdit_proxyuser")->setText("ann");
            f.skin->setCurrentText("Dark");
            f.del->setChecked(true);
        }
        f.buttons->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(!d.isVisible());

        // Parsing and dumping again drops the indentation but keeps the order of the keys, so the
        // comparison covers order and values and not the layout of the file.
        const ordered_json got = ordered_json::parse(readAll(g_cfg).toStdString());
        QCOMPARE(QByteArray::fromStdString(got.dump()), expected);
        const QString theme = QString::fromStdString(got.at("theme").get<std::string>());
        QCOMPARE(qApp->styleSheet(), theme_stylesheet(theme));
    }

    // Cancel, Escape and the close button store nothing and keep the theme.
    void dismissStoresNothing_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("close") << 2;
    }
    void dismissStoresNothing()
    {
        QFETCH(int, how);
        // Compared as raw bytes at the end, so even saving the same values in another layout would
        // be noticed.
        const QByteArray before = "{\n    \"proxy_type\": \"HTTP\",\n    \"theme\": \"light\"\n}";
        writeAll(g_cfg, before);
        const QString sheet = theme_stylesheet("light");
        // Puts the stored theme in force before the dialog opens, so that choosing "Dark" and
        // dismissing can be seen to change nothing.
        qApp->setStyleSheet(sheet);

        SettingsStore settings(g_cfg);
        SettingsDlg d(settings);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const Fields f = fields(d);
        f.proxy->setCurrentText("SOCKS4");
        f.ip->setText("1.1.1.1");
        f.port->setText("9");
        f.skin->setCurrentText("Dark");
        f.del->setChecked(true);
        if (how == 0)
            f.buttons->button(QDialogButtonBox::Cancel)->click();
        else if (how == 1)
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            d.close();

        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(readAll(g_cfg), before);
        QCOMPARE(qApp->styleSheet(), sheet);
    }

    // The proxy's password goes to the credential store, never into the
    // file; the connection gets it with the user name, and an emptied field
    // removes it.
    void proxyPasswordInTheCredentialStore()
    {
        // Holds a letter outside ASCII and a blank, to show that both survive the way into the
        // credential store and back.
        const QString password = QStringLiteral("p\u00e4ss w0rd-4711");
        // Empties the store first, as a password may be left there from before.
        QVERIFY(set_proxy_password(QString()));
        {
            // The first dialog and its store end with this block. What follows reads the file and
            // the credential store afresh and can't be answered from their memory.
            SettingsStore settings(g_cfg);
            SettingsDlg d(settings);
            const Fields f = fields(d);
            f.proxy->setCurrentText("SOCKS5");
            d.findChild<QLineEdit *>("lineEdit_proxyuser")->setText("ann");
            auto *pass = d.findChild<QLineEdit *>("lineEdit_proxypass");
            QCOMPARE(pass->echoMode(), QLineEdit::Password);
            pass->setText(password);
            f.buttons->button(QDialogButtonBox::Ok)->click();
        }
        // Looks for the plain ASCII part, which would be found even if the letter before it were
        // written as an escape.
        QVERIFY(!readAll(g_cfg).contains("w0rd"));
        QCOMPARE(get_proxy_password(), password);
        SettingsStore settings(g_cfg);
        const std::optional<netstate::Proxy> proxy = configured_proxy(settings);
        QVERIFY(proxy);
        QCOMPARE(proxy->user, QString("ann"));
        QCOMPARE(proxy->password, password);

        SettingsDlg d(settings);
        auto *pass = d.findChild<QLineEdit *>("lineEdit_proxypass");
        QCOMPARE(pass->text(), password);
        pass->clear();
        fields(d).buttons->button(QDialogButtonBox::Ok)->click();
        QVERIFY(get_proxy_password().isEmpty());
        // The proxy itself is still configured, because SOCKS5 stays in the file; only its
        // password is gone.
        QVERIFY(configured_proxy(settings)->password.isEmpty());
    }

    // A configuration that cannot be written: an Error box with the reason,
    // the file as it was, the dialog closed.
    void okWithUnwritableConfigReports()
    {
        const QByteArray before = "{\n    \"theme\": \"dark\"\n}";
        writeAll(g_cfg, before);
        SettingsStore settings(g_cfg);
        SettingsDlg d(settings);
        d.show();
        const Fields f = fields(d);
        f.skin->setCurrentText("Light");

        QString title, text;
        Qt::TextFormat format = Qt::AutoText;
        QTimer poll;
        poll.setInterval(20);
        // The click on OK doesn't return while the error box is open, so the box has to be read
        // and closed from a timer that runs inside its event loop. As long as no message box is
        // the active modal window, the cast gives null and the next tick tries again.
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) return;
            title = box->windowTitle();
            text = box->text();
            format = box->textFormat();
            poll.stop();
            box->button(QMessageBox::Ok)->click();
        });
        poll.start();
        {
            // The block ends the guard right after the click, so the rights are back before the
            // file is compared. QSKIP leaves the function, and the destructor runs then too.
            Unwritable guard(m_dir.path(), g_cfg);
            if (!guard.active()) QSKIP("cannot take write access away in this environment");
            f.buttons->button(QDialogButtonBox::Ok)->click();
        }
        poll.stop();

        QCOMPARE(title, QString("Error"));
        QVERIFY2(text.startsWith("The settings could not be saved: "), qPrintable(text));
        // More than the fixed beginning must be there, so a message without a reason fails.
        QVERIFY(text.size() > QString("The settings could not be saved: ").size());
        QCOMPARE(format, Qt::PlainText);
        QVERIFY(!d.isVisible());
        QCOMPARE(readAll(g_cfg), before);
        QCOMPARE(qApp->styleSheet(), theme_stylesheet("dark")); // what the file still says
        // The store must not hold on to the "light" it failed to write, or it would disagree with
        // the file.
        QCOMPARE(settings.theme(), QString("dark"));
    }
};

// Creates a QApplication, which the widgets and the style sheet need.
QTEST_MAIN(TestSettingsDlg)
#include "TestSettingsDlg.moc"
