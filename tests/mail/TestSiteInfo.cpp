/*
 * Checks three linked pieces: the decision whether a fetched version text calls for an upgrade,
 * the rich text made from a document link, and the worker thread that fetches a feed and a version
 * file and reports both in one SiteInfo. The first two are plain function calls driven by tables;
 * link markup is parsed back through QTextDocument, so most rows judge what a reader would see.
 * Worker tests run the thread to its end, collect its signals in a RunLog and compare their exact
 * order before looking at the contents. They need a web server whose base address comes from the
 * test environment.
 */
#include "common/testenv.h"
#include "mail/web/siteinfo.h"
#include "mail/workers/siteinfocheckthread.h"
#include "utils/netstate.h"
#include "utils/url2json.h"

#include <QTcpServer>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <mutex>

namespace {

// What a run of the worker sent, in order.
struct RunLog {
    // Taken by the callbacks, which run in the thread that emits the signals and not in the one
    // that runs the test.
    std::mutex lock;
    QStringList signalsSeen; // "success", "fail", "finished"
    SiteInfo info;
    QString reason;
};

// Connects before starting the thread, so no signal can be missed, and then blocks until the
// thread has ended. The callbacks hold log by reference, so it has to stay alive for as long as
// the worker can emit.
void runWorker(SiteInfoCheckThread &t, RunLog &log)
{
    // The direct connection matters. The thread object belongs to the test's thread, which sits in
    // wait without running an event loop, so a queued call would not have arrived when the log is
    // read.
    QObject::connect(&t, &SiteInfoCheckThread::successsign, &t, [&log](const SiteInfo &i) {
        std::lock_guard<std::mutex> l(log.lock);
        log.signalsSeen << QStringLiteral("success");
        log.info = i;
    }, Qt::DirectConnection);
    QObject::connect(&t, &SiteInfoCheckThread::failsign, &t, [&log](const QString &r) {
        std::lock_guard<std::mutex> l(log.lock);
        log.signalsSeen << QStringLiteral("fail");
        log.reason = r;
    }, Qt::DirectConnection);
    // This is the worker's own signal, not QThread::finished, and it is expected last after
    // success and failure alike.
    QObject::connect(&t, &SiteInfoCheckThread::finisedsign, &t, [&log] {
        std::lock_guard<std::mutex> l(log.lock);
        log.signalsSeen << QStringLiteral("finished");
    }, Qt::DirectConnection);
    t.start();
    QVERIFY(t.wait(60000));
}

// Flattens each link to title|link, with a dash for an absent part. An empty string would leave
// its side blank, so the tables can tell empty from absent.
QStringList describe(const QVector<DocLink> &docs)
{
    QStringList out;
    for (const DocLink &d : docs)
        out << d.title.value_or(QStringLiteral("-")) + QLatin1Char('|') + d.link.value_or(QStringLiteral("-"));
    return out;
}

// The rich text as a label shows it: visible text, and the link targets.
struct Rendered {
    QString text;
    QStringList hrefs;
    int images = 0;
};

// Walks the parsed document block by block and fragment by fragment. Texts are joined without a
// separator, so the table cells run together in the result.
Rendered render(const QString &html)
{
    QTextDocument doc;
    doc.setHtml(html);
    Rendered r;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // An image sits in the document as a placeholder character; counting it and moving on
            // keeps that character out of the text.
            if (f.charFormat().isImageFormat()) {
                ++r.images;
                continue;
            }
            r.text += f.text();
            // A link whose text is split into several fragments adds its target once for each of
            // them.
            if (f.charFormat().isAnchor()) r.hrefs << f.charFormat().anchorHref();
        }
    }
    return r;
}

} // namespace

class TestSiteInfo : public QObject {
    Q_OBJECT
    QString m_base;

private Q_SLOTS:
    // Qt Test calls this once before the other tests, so the registration is done before a worker
    // starts.
    void initTestCase()
    {
        registerRecordTypes();
    }

    // The rule behind the rows: strip surrounding white space, require groups of ASCII digits
    // joined by single dots, and ask for an upgrade when the result differs from our own version.
    // Anything that doesn't have this form gives false.
    void versionCheck_data()
    {
        QTest::addColumn<QString>("fetched");
        QTest::addColumn<bool>("upgrade");
        QTest::newRow("our own") << "1.0.0.1" << false;
        QTest::newRow("our own, line break") << "1.0.0.1\n" << false;
        QTest::newRow("our own, blanks and CRLF") << " \t1.0.0.1 \r\n" << false;
        // An older version on the server also gives true, since the test is for difference and not
        // for order.
        QTest::newRow("older") << "1.0.0.0" << true;
        QTest::newRow("newer") << "1.0.0.2\n" << true;
        QTest::newRow("shorter") << "1.1" << true;
        QTest::newRow("single number") << "2" << true;
        // The comparison is textual: 01 and 1 are the same number but not the same version.
        QTest::newRow("leading zero differs") << "1.0.0.01" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << " \n" << false;
        // A server may answer with a page instead of a version, and that must not prompt the user
        // to upgrade.
        QTest::newRow("HTML error page")
            << "<!DOCTYPE html><html><body>Service unavailable</body></html>" << false;
        QTest::newRow("with a v") << "v1.0.0.2" << false;
        QTest::newRow("words after it") << "1.0.0.2 beta" << false;
        QTest::newRow("two lines") << "1.0.0.2\n1.0.0.3" << false;
        QTest::newRow("empty group") << "1..0" << false;
        QTest::newRow("trailing dot") << "1.0." << false;
        QTest::newRow("leading dot") << ".1" << false;
        QTest::newRow("other digits") << QStringLiteral("\u0661.\u0662") << false;
        // The byte order mark is not stripped as white space, so the text fails the form check
        // despite the valid number after it.
        QTest::newRow("byte order mark") << QStringLiteral("\ufeff1.0.0.2") << false;
    }
    void versionCheck()
    {
        QFETCH(QString, fetched);
        QFETCH(bool, upgrade);
        QCOMPARE(version_needs_upgrade(fetched, QStringLiteral("1.0.0.1")), upgrade);
    }

    void richTextForm()
    {
        const DocLink d{QStringLiteral("Help"), QStringLiteral("https://s.invalid/help/")};
        // Pins the markup character for character, which the rendered comparisons in richText
        // can't do: they would not notice a changed colour or icon size.
        QCOMPARE(doclink_rich_text(d),
                 QStringLiteral("<table><tr>"
                                "<td style=\"vertical-align:middle\"><img src=\"document.png\" width=\"24\" height=\"24\"></td>"
                                "<td style=\"text-align:left\"><a href=\"https://s.invalid/help/\" style=\"color: #5b96f5\">Help</a></td>"
                                "</tr></table>"));
    }

    void richText_data()
    {
        QTest::addColumn<QString>("title"); // "\x01": absent
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("hrefs");
        const QString absent = QStringLiteral("\x01");
        QTest::newRow("plain") << "Help" << "https://s.invalid/a?x=1&y=2" << "Help" << QStringList{"https://s.invalid/a?x=1&y=2"};
        // The title must be escaped in full, ampersands included. Otherwise the trailing &amp;
        // would be shown as a bare & and the img tag would load a second image.
        QTest::newRow("markup in the title shows as itself")
            << "<b>Bold</b> & \"q\" <img src=x> &amp;" << "https://s.invalid/"
            << "<b>Bold</b> & \"q\" <img src=x> &amp;" << QStringList{"https://s.invalid/"};
        // The quote and the angle brackets come back percent-encoded, so none of them can end the
        // href attribute or open a tag.
        QTest::newRow("quotes and brackets in the link stay in the attribute")
            << "T" << "https://s.invalid/q?x=\"y\"><b>z</b>" << "T"
            << QStringList{"https://s.invalid/q?x=%22y%22%3E%3Cb%3Ez%3C/b%3E"};
        QTest::newRow("absent title") << absent << "https://s.invalid/" << "None" << QStringList{"https://s.invalid/"};
        // Without a link the title is still shown, but as plain text with no anchor around it.
        QTest::newRow("absent link: no link") << "T" << absent << "T" << QStringList{};
        QTest::newRow("both absent") << absent << absent << "None" << QStringList{};
        QTest::newRow("http") << "T" << "http://s.invalid/" << "T" << QStringList{"http://s.invalid/"};
        // Scheme and host are lowered while the path stays as given, so the target differs from
        // the input text.
        QTest::newRow("scheme in capitals") << "T" << "HTTPS://S.invalid/p" << "T" << QStringList{"https://s.invalid/p"};
        // From here on the rows expect no anchor: other schemes, a relative path and an address
        // without a host leave just the title.
        QTest::newRow("javascript") << "T" << "javascript:alert(1)" << "T" << QStringList{};
        QTest::newRow("file") << "T" << "file:///etc/passwd" << "T" << QStringList{};
        QTest::newRow("data") << "T" << "data:text/html,<b>x</b>" << "T" << QStringList{};
        QTest::newRow("relative") << "T" << "/docs/a" << "T" << QStringList{};
        QTest::newRow("no host") << "T" << "https:///path" << "T" << QStringList{};
    }
    void richText()
    {
        QFETCH(QString, title);
        QFETCH(QString, link);
        QFETCH(QString, shown);
        QFETCH(QStringList, hrefs);
        // A QString column can't hold an absent value, so the marker is turned into nullopt here
        // while an empty string stays an empty string.
        const auto opt = [](const QString &s) -> std::optional<QString> {
            if (s == QStringLiteral("\x01")) return std::nullopt;
            return s;
        };
        const Rendered r = render(doclink_rich_text(DocLink{opt(title), opt(link)}));
        QCOMPARE(r.text.trimmed(), shown);
        // render may list one target several times when the title spans fragments, so only the
        // first is compared in that case.
        QCOMPARE(r.hrefs.size() > 1 ? QStringList{r.hrefs.first()} : r.hrefs, hrefs);
        // Exactly one image, the document icon; a title with an img tag would raise the count if
        // it were taken as markup.
        QCOMPARE(r.images, 1);
    }

    // ---- the worker against the local web server
    void worker_data()
    {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QString>("versionFile");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<QStringList>("docs");
        // Written in the form describe produces, so the lists can be compared directly.
        const QStringList three{"How to enable IMAP in Gmail|https://www.sorvadel.invalid/enable-imap-gmail/",
                                "Export & save results|https://www.sorvadel.invalid/export-results/",
                                QStringLiteral("Proxy settings \u2013 Gr\u00fc\u00dfe|https://www.sorvadel.invalid/proxy-settings/?a=1&b=2")};
        QStringList ten;
        // The feed of 25 items is expected to give only its first ten documents.
        for (int i = 1; i <= 10; ++i)
            ten << (i == 11 ? QString() : QStringLiteral("Document %1|https://www.sorvadel.invalid/doc-%1/").arg(i));
        QTest::newRow("3 items, older version") << "/feed3" << "/version-old" << true << true << three;
        QTest::newRow("3 items, our version") << "/feed3" << "/version-same" << true << false << three;
        QTest::newRow("our version with line break") << "/feed3" << "/version-newline" << true << false << three;
        // An error page in place of the version is no failure: the run succeeds and merely asks
        // for no upgrade.
        QTest::newRow("25 items, error page as version") << "/feed25" << "/version-errorpage" << true << false << ten;
        // A feed that yields no documents still counts as success, and the version result is
        // delivered with an empty list.
        QTest::newRow("Atom feed, version still checked") << "/atom" << "/version-old" << true << true << QStringList{};
        QTest::newRow("empty title and link") << "/feed-empty" << "/version-same" << true << false
                                              << QStringList{"-|https://www.sorvadel.invalid/untitled/", "Nowhere|-"};
        // The worker hands over titles and links as they are, even a javascript one. Escaping and
        // the choice of allowed schemes happen later, in doclink_rich_text.
        QTest::newRow("markup title kept as text")
            << "/feed-markup" << "/version-same" << true << false
            << QStringList{"<b>Bold</b> & \"quoted\" <img src=x>|https://www.sorvadel.invalid/q?x=\"y\"&z=<w>",
                           "Script link|javascript:alert(1)"};
        QTest::newRow("feed behind redirects") << "/redirect" << "/version-same" << true << false << three;
        // In the failure rows the upgrade and docs columns are only fillers, since worker compares
        // them on success alone.
        QTest::newRow("feed 404") << "/no-such-feed" << "/version-old" << false << false << QStringList{};
        QTest::newRow("item without link") << "/feed-nolink" << "/version-old" << false << false << QStringList{};
        QTest::newRow("feed not UTF-8") << "/feed-badutf8" << "/version-old" << false << false << QStringList{};
        QTest::newRow("feed not well-formed") << "/feed-notxml" << "/version-old" << false << false << QStringList{};
        // A good feed is not enough: when the version can't be fetched the whole run fails and no
        // documents are reported.
        QTest::newRow("feed fine, version 404") << "/feed3" << "/no-such-version" << false << false << QStringList{};
        QTest::newRow("feed fine, version 500") << "/feed3" << "/servererror" << false << false << QStringList{};
    }
    void worker()
    {
        SORVADEL_SERVICE(base, "SORVADEL_TEST_WEB_BASE");
        SORVADEL_SERVICE(ca, "SORVADEL_TEST_CA");
        // Set before the thread starts, so that its requests can already use the test server's
        // certificate authority.
        url2json_set_extra_ca(ca);
        QFETCH(QString, feed);
        QFETCH(QString, versionFile);
        QFETCH(bool, success);
        QFETCH(bool, upgrade);
        QFETCH(QStringList, docs);

        SiteInfoCheckThread t(base + feed, base + versionFile);
        RunLog log;
        runWorker(t, log);
        if (success) {
            // Comparing the whole list also rules out a second result signal or a fail beside the
            // success. The extra parentheses keep the macro from splitting the braced list at its
            // comma.
            QCOMPARE(log.signalsSeen, (QStringList{"success", "finished"}));
            QCOMPARE(log.info.need_upgrade, upgrade);
            QCOMPARE(describe(log.info.doclist), docs);
            // The version text as received, nothing trimmed.
            QFile f(QStringLiteral(SORVADEL_SOURCE_DIR "/tests/scripts/web/%1")
                        .arg(versionFile == QStringLiteral("/version-errorpage") ? QStringLiteral("errorpage.html")
                                                                                 : versionFile.mid(1) + ".txt"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The file behind the route is the reference, for example version-old.txt for
            // /version-old. Any line break at its end must be in serverversion too, because
            // trimming belongs to the comparison and not to the fetch.
            QCOMPARE(log.info.serverversion, QString::fromUtf8(f.readAll()));
        } else {
            QCOMPARE(log.signalsSeen, (QStringList{"fail", "finished"}));
            QVERIFY(!log.reason.isEmpty());
        }
    }

    void workerFollowsItsRoute()
    {
        SORVADEL_SERVICE(base, "SORVADEL_TEST_WEB_BASE");
        // A proxy where nothing listens, given before the worker starts.
        QTcpServer s;
        // Port 0 lets the system pick a free port. It is read while the server still listens, and
        // closing the server then leaves a port that refuses connections.
        QVERIFY(s.listen(QHostAddress(QStringLiteral("127.0.0.5")), 0));
        const int port = s.serverPort();
        s.close();
        // The same two paths succeed in the table above, so the dead proxy is what should make
        // this run fail. A worker that ignored its route would report success instead.
        SiteInfoCheckThread t(base + QStringLiteral("/feed3"), base + QStringLiteral("/version-same"));
        t.route.proxy = netstate::Proxy{netstate::ProxyKind::Socks5, QStringLiteral("127.0.0.5"), port, {}, {}};
        RunLog log;
        runWorker(t, log);
        QCOMPARE(log.signalsSeen, (QStringList{"fail", "finished"}));
    }
};

// Unlike a guiless main, this one creates a GUI application, which QTextDocument needs for its
// fonts when render lays out the markup.
QTEST_MAIN(TestSiteInfo)
#include "TestSiteInfo.moc"
