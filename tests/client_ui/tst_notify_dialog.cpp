/*
 * Drives NotifyDialog through its setters and display(), then checks the grid it builds, its
 * slide-in toward the bottom-right corner of the available screen area, its cancel signal, which
 * link schemes it opens and its silent GET request. initTestCase sends every http, https, file and
 * ftp URL given to QDesktopServices to m_browser, so opened links are recorded instead of
 * launched. init clears that record before each test. Each LogCapture is created just before the
 * action under test, so its checks see only that action's log lines.
 */
#include "client_ui_resources.h"
#include "link_recorder.h"
#include "log_capture.h"
#include "notify_dialog.h"
#include "scripted_http_server.h"
#include "test_pictures.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QtTest>

namespace {

QPixmap programIcon()
{
    // Initialises the client UI resources on every call before reading the ':/' path, so each test
    // can fetch the icon on its own.
    initClientUiResources();
    return QPixmap(QStringLiteral(":/resources/zr_print.ico"));
}

// Matches on exact label text, not object name, and returns null when no label carries the title;
// callers turn that null into a failure with QVERIFY.
QLabel *titleLabel(NotifyDialog &dialog, const QString &title)
{
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        if (label->text() == title)
            return label;
    }
    return nullptr;
}

// Any layout nested directly in the grid counts as the button row; the check is one level deep and
// ignores what that layout holds.
bool hasButtonRow(QLayout *layout)
{
    for (int i = 0; i < layout->count(); ++i) {
        if (layout->itemAt(i)->layout())
            return true;
    }
    return false;
}

} // namespace

class TestNotifyDialog : public QObject
{
    Q_OBJECT

private:
    // Receives the 'open' calls that QDesktopServices forwards for the registered schemes; tests
    // compare its recorded list to see whether a link left the dialog.
    LinkRecorder m_browser;

private slots:
    void initTestCase()
    {
        // File and ftp are registered as well, so a refused link that was passed on anyway would
        // show up in m_browser instead of reaching a desktop handler.
        for (const char *scheme : {"http", "https", "file", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_browser, "open");
    }

    void init() { m_browser.clear(); }

    // Each row picks which parts the dialog gets and the grid column the title must land in:
    // column 2 with an icon, column 1 without, e.g. row 'no icon' expects 1.
    void layout_data()
    {
        QTest::addColumn<bool>("icon");
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("titleColumn");
        QTest::newRow("everything") << true << QStringLiteral("Version 2 is ready.") << 2 << 2;
        QTest::newRow("no content") << true << QString() << 1 << 2;
        QTest::newRow("no buttons") << true << QStringLiteral("Text") << 0 << 2;
        QTest::newRow("no icon") << false << QStringLiteral("Text") << 1 << 1;
    }

    void layout()
    {
        QFETCH(bool, icon);
        QFETCH(QString, content);
        QFETCH(int, buttons);
        QFETCH(int, titleColumn);
        NotifyDialog dialog;
        if (icon)
            dialog.setIcon(programIcon());
        dialog.setTitle(QStringLiteral("Update"));
        dialog.setContent(content);
        for (int i = 0; i < buttons; ++i)
            dialog.addButton()->setText(QStringLiteral("B%1").arg(i));
        dialog.display();

        auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
        QVERIFY(grid);
        QLabel *title = titleLabel(dialog, QStringLiteral("Update"));
        QVERIFY(title);
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(grid->indexOf(title), &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(column, titleColumn);
        QCOMPARE(title->font().pixelSize(), 20);
        QVERIFY(title->font().bold());

        auto *browser = dialog.findChild<QTextBrowser *>();
        // Empty content must both hide the text browser and keep it out of the grid, as row 'no
        // content' checks.
        QCOMPARE(browser->isVisible(), !content.isEmpty());
        QCOMPARE(grid->indexOf(browser) >= 0, !content.isEmpty());
        QCOMPARE(hasButtonRow(grid), buttons > 0);
        for (QPushButton *button : dialog.findChildren<QPushButton *>())
            QVERIFY(button->isVisible());
        const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
        const int visibleLabels =
            int(std::count_if(labels.cbegin(), labels.cend(), [](QLabel *label) { return label->isVisible(); }));
        // Only the title label, plus the icon label when an icon is set, may be visible: 2 with an
        // icon, 1 without.
        QCOMPARE(visibleLabels, icon ? 2 : 1);
    }

    void slidesIntoTheCornerAndRests()
    {
        const QScreen *screen = QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        NotifyDialog dialog;
        dialog.setIcon(programIcon());
        dialog.setTitle(QStringLiteral("New version 2.1.0"));
        dialog.setContent(QStringLiteral("A new version of the print client is ready.<br>"
                                         "<a href=\"https://example.org/notes\">Release notes</a>"));
        dialog.addButton()->setText(QStringLiteral("LearnMore"));
        dialog.display();
        // Straight after display() the frame top lies at or below the bottom of the whole virtual
        // desktop, so the dialog starts off-screen.
        QVERIFY(dialog.frameGeometry().top() >= screen->virtualGeometry().bottom());

        const auto resting = [&] { return dialog.frameGeometry().bottom() <= area.bottom(); };
        // Polls for up to 10 seconds until the frame bottom reaches the available area, which
        // leaves out task bars.
        QTRY_VERIFY_WITH_TIMEOUT(resting(), 10000);
        const QRect rest = dialog.frameGeometry();
        // Allows a gap of up to 4 px: a bottom of 1036 against an area bottom of 1039 passes. The
        // message reports the actual gap.
        QVERIFY2(area.bottom() - rest.bottom() <= 4, qPrintable(QStringLiteral("rests %1 px above").arg(area.bottom() - rest.bottom())));
        QCOMPARE(rest.right(), area.right());
        // Waiting 100 ms and comparing again checks that the motion has stopped at the resting
        // point.
        QTest::qWait(100);
        QCOMPARE(dialog.frameGeometry(), rest);
        QVERIFY(TestPictures::saveWidget(&dialog, QStringLiteral("notify_dialog")));
    }

    void cancelWhenHiddenOrDestroyed()
    {
        auto dialog = std::make_unique<NotifyDialog>();
        dialog->setTitle(QStringLiteral("Notice"));
        QSignalSpy cancelled(dialog.get(), &NotifyDialog::cancel);
        dialog->display();
        // hidden() alone must hide the dialog and emit cancel once. Destroying a displayed dialog
        // through reset() emits the second, so the count goes from 1 to 2.
        dialog->hidden();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(cancelled.count(), 1);
        dialog->display();
        dialog.reset();
        QCOMPARE(cancelled.count(), 2);
    }

    // Only http and https may open, whether they arrive as the button URL or as a text anchor;
    // file, ftp and scheme-less relative links are refused.
    void opensWebLinksOnly_data()
    {
        QTest::addColumn<QUrl>("link");
        QTest::addColumn<bool>("fromText");
        QTest::addColumn<bool>("opened");
        const QUrl web(QStringLiteral("https://example.org/notice?id=7"));
        const QUrl local(QStringLiteral("file:///etc/passwd"));
        QTest::newRow("button, https") << web << false << true;
        QTest::newRow("text, http") << QUrl(QStringLiteral("http://example.org/a")) << true << true;
        QTest::newRow("button, file") << local << false << false;
        QTest::newRow("text, file") << local << true << false;
        QTest::newRow("text, ftp") << QUrl(QStringLiteral("ftp://example.org/a")) << true << false;
        QTest::newRow("text, relative") << QUrl(QStringLiteral("notes.html")) << true << false;
    }

    void opensWebLinksOnly()
    {
        QFETCH(QUrl, link);
        QFETCH(bool, fromText);
        QFETCH(bool, opened);
        NotifyDialog dialog;
        QSignalSpy urlOpened(&dialog, &NotifyDialog::urlOpened);
        LogCapture log;
        // Text links go straight to the anchor slot; button links are stored with setUrl and
        // opened with openUrl, the two routes the dialog offers.
        if (fromText) {
            dialog.onAnchorClicked(link);
        } else {
            dialog.setUrl(link);
            dialog.openUrl();
        }
        // An allowed link must reach the browser once and emit urlOpened once. A refused one
        // reaches nothing and logs 'notify link refused' instead.
        QCOMPARE(m_browser.links(), opened ? QList<QUrl>{link} : QList<QUrl>{});
        QCOMPARE(urlOpened.count(), opened ? 1 : 0);
        QCOMPARE(log.contains("notify link refused"), !opened);
    }

    void silentCallPerClick()
    {
        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.route(QStringLiteral("/seen"), ScriptedHttpServer::Response::ok("ok", "text/plain"));
        NotifyDialog dialog;
        dialog.setUrl(server.url(QStringLiteral("/seen")));
        QPushButton *button = dialog.addButton();
        // The test wires postRequest to the button itself; each click must start its own request.
        connect(button, &QPushButton::clicked, &dialog, &NotifyDialog::postRequest);
        LogCapture log;
        button->click();
        button->click();
        // Two quick clicks leave two QNetworkAccessManager children at once, so each request has
        // its own manager. Both must be gone after the replies arrive.
        QCOMPARE(dialog.findChildren<QNetworkAccessManager *>().size(), 2);
        QTRY_COMPARE(server.requestCount(QStringLiteral("/seen")), 2);
        QTRY_VERIFY(dialog.findChildren<QNetworkAccessManager *>().isEmpty());
        QCOMPARE(server.requests().first().method, QByteArray("GET"));
        QVERIFY(!log.contains("silent send info error"));
        // The silent call must not open the URL in the browser.
        QVERIFY(m_browser.links().isEmpty());
    }

    void failedSilentCallIsLogged()
    {
        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.route(QStringLiteral("/broken"), ScriptedHttpServer::Response::withStatus(500));
        NotifyDialog dialog;
        QUrl link = server.url(QStringLiteral("/broken"));
        // A query token is added so the test can check that the error log leaves out the URL's
        // query.
        link.setQuery(QStringLiteral("token=T0psecret"));
        dialog.setUrl(link);
        dialog.display();
        LogCapture log;
        dialog.postRequest();
        QTRY_VERIFY(log.contains("silent send info error"));
        QVERIFY(!log.contains("T0psecret"));
        // A failed request must leave the displayed dialog open.
        QVERIFY(dialog.isVisible());
    }

    void silentCallOfALocalLinkIsRefused()
    {
        NotifyDialog dialog;
        dialog.setUrl(QUrl(QStringLiteral("file:///etc/passwd")));
        LogCapture log;
        dialog.postRequest();
        // A file URL must be refused before any network manager is created, and logged with the
        // same message the link tests expect.
        QVERIFY(dialog.findChildren<QNetworkAccessManager *>().isEmpty());
        QVERIFY(log.contains("notify link refused"));
    }
};

QTEST_MAIN(TestNotifyDialog)
#include "tst_notify_dialog.moc"
