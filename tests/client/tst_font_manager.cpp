/*
 * Tests the choice of a substitute font and the process-wide FontManager, which reads a font
 * configuration from a local TLS server, downloads missing relation fonts, checks their MD5 sums,
 * saves them to its font folder and registers them. The FontSelector cases give load a fontMap
 * document directly and check what pick returns. The manager cases then run in order on the one
 * shared instance: start reads saved fonts and the configuration, a download installs and
 * substitutes a font, a mismatched download is refused, and names leaving the folder are refused.
 * initTestCase points the content host at the server, and main limits fontconfig to an empty
 * folder.
 */
#include "font_selector.h"
#include "log_capture.h"
#include "remote_file.h"
#include "resource_handler.h"
#include "scripted_http_server.h"
#include "services_config.h"
#include "temp_program_folder.h"

#include <QCryptographicHash>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

using Response = ScriptedHttpServer::Response;

namespace {

// Real font bytes are taken from the system DejaVu files, so the tests need them present on the
// machine.
const QString kSystemFonts = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
// The path the manager fetches its configuration from; startReadsSavedFontsAndConfiguration checks
// it is the first request.
const QString kConfigPath = QStringLiteral("/zarizaz-arire/printer/fontConfig.json");

QByteArray systemFont(const QString &file)
{
    return readFileBytes(kSystemFonts + file);
}

QString md5Of(const QByteArray &data)
{
    // A lowercase hex MD5; a relation given the sum of other bytes makes its download a mismatch.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QJsonObject relation(const QString &family, const QString &url, const QString &md5)
{
    // A relation names the font to install, where to fetch it and the MD5 its bytes must have.
    return QJsonObject{{"familyName", family}, {"downloadUrl", url}, {"md5", md5}};
}

QJsonObject entry(const QString &requested, const QJsonArray &relations)
{
    // An entry maps the family a page asks for to its ordered relation fonts.
    return QJsonObject{{"familyName", requested}, {"relationFonts", relations}};
}

QByteArray configuration(const QJsonArray &fontMap)
{
    // The default family is returned by defaultFont whatever the map holds.
    return QJsonDocument(QJsonObject{{"fontMap", fontMap}, {"defaultFont", "DejaVu Serif"}}).toJson();
}

bool installed(const QString &family)
{
    // Reads the live database, so it also sees fonts registered through addApplicationFont.
    return QFontDatabase().families().contains(family);
}

} // namespace

// The manager is process-wide, so the cases after the selector's run in
// order against one configuration server. fontconfig sees only an empty
// private folder, so every family but the ones a case registers is missing.
class TestFontManager : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    ScriptedHttpServer m_server;
    QNetworkAccessManager *m_nam = nullptr;
    QByteArray m_monoFont;

    QString fontUrl(const QString &encodedName) const
    {
        // The name is appended unparsed, so percent escapes such as %2F reach the manager as
        // written.
        return m_server.url("/fonts/").toString() + encodedName;
    }

private slots:
    void initTestCase()
    {
        // Proves the private fontconfig hides this family, so a later installed() reflects the
        // download alone.
        QVERIFY(!installed("DejaVu Sans Mono"));
        // Serif is the one family installed from the start, which the "installed" rows rely on.
        QVERIFY(QFontDatabase::addApplicationFont(kSystemFonts + "DejaVuSerif.ttf") >= 0);
        m_monoFont = systemFont("DejaVuSansMono.ttf");
        QVERIFY(!m_monoFont.isEmpty());

        QVERIFY(m_server.startTrustedTls());
        m_nam = new QNetworkAccessManager(this);
        // Retries of failing downloads wait 10 ms each, so refused cases stay short.
        ResourceHandler::setRetryDelayMs(10);

        QVERIFY(QDir().mkpath(QFileInfo(ServicesConfig::filePath()).absolutePath()));
        QFile services(ServicesConfig::filePath());
        QVERIFY(services.open(QIODevice::WriteOnly));
        // The content host points at the local server, whose address must then never show in the
        // log.
        services.write("[content]\nhost=127.0.0.1:" + QByteArray::number(m_server.serverPort()) + "\n");
    }

    void selectorPicks_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("picked"); // empty: nothing
        QTest::addColumn<bool>("pickedInstalled");
        QTest::newRow("second relation installed") << "Both" << "DejaVu Serif" << true;
        QTest::newRow("none installed: first with a URL") << "Missing" << "Nope B" << false;
        QTest::newRow("no URL at all") << "Unreachable" << "" << false;
        QTest::newRow("not configured") << "Elsewhere" << "" << false;
        QTest::newRow("keys are case-sensitive") << "both" << "" << false;
        QTest::newRow("relation without md5 skipped") << "Partial" << "Nope D" << false;
        QTest::newRow("entry without relations skipped") << "Bare" << "" << false;
    }

    // A pick takes the first installed relation, else the first with a URL; relations lacking an
    // md5 and entries lacking relations or a family are skipped, so "Partial" passes over
    // installed Serif and yields Nope D.
    void selectorPicks()
    {
        QFETCH(QString, requested);
        QFETCH(QString, picked);
        QFETCH(bool, pickedInstalled);
        FontSelector selector;
        QVERIFY(selector.load(configuration(QJsonArray{
            entry("Both", {relation("Nope A", "https://x/a.ttf", "aa"), relation("DejaVu Serif", "https://x/b.ttf", "bb")}),
            entry("Missing", {relation("Nope A", "", "aa"), relation("Nope B", "https://x/b.ttf", "bb"),
                              relation("Nope C", "https://x/c.ttf", "cc")}),
            entry("Unreachable", {relation("Nope A", "", "aa")}),
            entry("Partial", {QJsonObject{{"familyName", "DejaVu Serif"}, {"downloadUrl", "https://x/s.ttf"}},
                              relation("Nope D", "https://x/d.ttf", "dd")}),
            QJsonObject{{"familyName", "Bare"}},
            QJsonObject{{"relationFonts", QJsonArray{relation("Nope E", "https://x/e.ttf", "ee")}}},
        })));
        const Font *font = selector.pick(requested);
        // No font is compared as an empty name.
        QCOMPARE(font ? font->familyName() : QString(), picked);
        if (font) {
            QCOMPARE(font->isInstalled(), pickedInstalled);
            // The picked font keeps the family that was asked for, not its own.
            QCOMPARE(font->requestedFamily(), requested);
        }
        QCOMPARE(selector.defaultFont(), QStringLiteral("DejaVu Serif"));
    }

    void selectorRejectsOtherDocuments_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("not json") << QByteArray("{\"fontMap\":") << false;
        QTest::newRow("no font map") << QByteArray("{\"defaultFont\":\"A\"}") << false;
        QTest::newRow("font map not an array") << QByteArray("{\"fontMap\":{}}") << false;
        // Acceptance needs fontMap to be an array, not to have entries.
        QTest::newRow("empty font map") << QByteArray("{\"fontMap\":[],\"defaultFont\":\"A\"}") << true;
    }

    void selectorRejectsOtherDocuments()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, accepted);
        FontSelector selector;
        QCOMPARE(selector.load(document), accepted);
    }

    // Saved fonts are registered at start, then the configuration is read
    // once; nothing is substituted until a relation font is installed.
    void startReadsSavedFontsAndConfiguration()
    {
        FontManager *manager = FontManager::instance();
        const QDir fonts(manager->fontFolderPath());
        QVERIFY(fonts.absolutePath().startsWith(m_folder.path()));
        // Copied before init, so init finds and registers it as a saved font.
        QVERIFY(QFile::copy(kSystemFonts + "DejaVuMathTeXGyre.ttf", fonts.filePath("saved.ttf")));

        // The route is the decoded form of the %20 URL the configuration gives.
        m_server.route("/fonts/DejaVu Sans Mono.ttf", Response::ok(m_monoFont));
        m_server.route("/fonts/serif-bold.ttf", Response::ok(systemFont("DejaVuSerif-Bold.ttf")));
        // The Climbing relations carry encoded separators, a hidden name and no name;
        // namesLeavingTheFolderAreRefused uses them.
        m_server.route(kConfigPath, Response::ok(configuration(QJsonArray{
            entry("Requested Mono", {relation("DejaVu Sans Mono", fontUrl("DejaVu%20Sans%20Mono.ttf"),
                                              md5Of(m_monoFont))}),
            entry("Tampered", {relation("DejaVu Serif Bold Copy", fontUrl("serif-bold.ttf"),
                                        md5Of("something else"))}),
            entry("Climbing", {relation("Evil 1", fontUrl("..%2F..%2Fevil.ttf"), "00"),
                               relation("Evil 2", fontUrl("..%5C..%5Cevil.ttf"), "00"),
                               relation("Evil 3", fontUrl(".hidden.ttf"), "00"),
                               relation("Evil 4", fontUrl("a%5Cb.ttf"), "00"),
                               relation("Evil 5", fontUrl(""), "00")}),
        })));

        LogCapture log;
        manager->setNetworkAccessManager(m_nam);
        manager->init();
        QVERIFY(installed("DejaVu Math TeX Gyre"));
        // The configuration arrives asynchronously, so this polls until the manager is enabled.
        QTRY_VERIFY(manager->isEnabled());
        QVERIFY(log.contains("fontManager initialization succeeded"));
        QCOMPARE(m_server.requests().first().path, kConfigPath);
        // The configuration's host is a service host: never in the log.
        QVERIFY(log.contains("Remote file downloaded successfully https://<content host>:"));
        QVERIFY(!log.contains("127.0.0.1"));

        // Nothing is substituted before a relation font is installed, and an unconfigured family
        // comes back unchanged.
        QCOMPARE(manager->substituteFamily("Requested Mono"), QStringLiteral("Requested Mono"));
        QCOMPARE(manager->substituteFamily("Elsewhere"), QStringLiteral("Elsewhere"));
        // Only the Mono relation is missing; the unconfigured family adds nothing.
        const QSet<Font *> missing = manager->missingFonts({"Requested Mono", "Elsewhere"});
        QCOMPARE(missing.size(), 1);
        QCOMPARE((*missing.begin())->familyName(), QStringLiteral("DejaVu Sans Mono"));
    }

    void downloadInstallsSavesAndSubstitutes()
    {
        FontManager *manager = FontManager::instance();
        const QSet<Font *> missing = manager->missingFonts({"Requested Mono"});
        QCOMPARE(missing.size(), 1);

        auto *set = new RemoteResourceSet(this);
        QSignalSpy finished(set, &RemoteResourceSet::finished);
        for (Font *font : missing)
            set->addResource(font);
        // AlwaysNetwork makes the font come from the server, not a cache.
        set->download(m_nam, QNetworkRequest::AlwaysNetwork, QSslSocket::AutoVerifyPeer);
        QVERIFY(finished.wait(5000));
        QVERIFY(!set->hasError());
        set->deleteLater();

        // The saved file is named after the family.
        const QString saved = QDir(manager->fontFolderPath()).filePath("DejaVu Sans Mono.ttf");
        QCOMPARE(readFileBytes(saved), m_monoFont);
        QVERIFY(installed("DejaVu Sans Mono"));
        QCOMPARE(manager->substituteFamily("Requested Mono"), QStringLiteral("DejaVu Sans Mono"));
        QVERIFY(manager->missingFonts({"Requested Mono"}).isEmpty());

        // The same font once more keeps the file it already has.
        LogCapture log;
        // A family differing only in case counts as the file already saved, so nothing is written.
        QVERIFY(!manager->saveFontFile("dejavu sans mono", m_monoFont));
        QVERIFY(log.contains("file was exist"));
    }

    void mismatchedDownloadIsRefused()
    {
        FontManager *manager = FontManager::instance();
        const QSet<Font *> missing = manager->missingFonts({"Tampered"});
        QCOMPARE(missing.size(), 1);
        LogCapture log;
        (*missing.begin())->setData(systemFont("DejaVuSerif-Bold.ttf"));
        QVERIFY(log.contains("font download failed font url ="));
        QVERIFY(!QFontDatabase().styles("DejaVu Serif").contains("Bold"));
        // The refused font is neither registered nor saved.
        QVERIFY(!QFileInfo::exists(QDir(manager->fontFolderPath()).filePath("serif-bold.ttf")));
    }

    void namesLeavingTheFolderAreRefused_data()
    {
        QTest::addColumn<QString>("family");
        QTest::newRow("encoded slashes") << "Evil 1";
        QTest::newRow("encoded backslashes") << "Evil 2";
        QTest::newRow("hidden file") << "Evil 3";
        QTest::newRow("backslash inside") << "Evil 4";
        QTest::newRow("no name") << "Evil 5";
    }

    void namesLeavingTheFolderAreRefused()
    {
        QFETCH(QString, family);
        FontManager *manager = FontManager::instance();
        const QDir fonts(manager->fontFolderPath());
        // Hidden files are listed too, so a saved ".hidden.ttf" would show as a change.
        const QStringList before = fonts.entryList(QDir::Files | QDir::Hidden);
        QVERIFY(!manager->saveFontFile(family, "font bytes"));
        QCOMPARE(fonts.entryList(QDir::Files | QDir::Hidden), before);
        // These are where encoded ".." segments would lead out of the font folder.
        QVERIFY(!QFileInfo::exists(QDir(m_folder.path()).filePath("resources/evil.ttf")));
        QVERIFY(!QFileInfo::exists(QDir(m_folder.path()).filePath("evil.ttf")));
    }
};

int main(int argc, char *argv[])
{
    // Only an empty private folder for fontconfig, set before the
    // application reads its fonts.
    QTemporaryDir fontconfig;
    // The tests never run if the private folder cannot be made.
    if (!fontconfig.isValid())
        return 1;
    QDir(fontconfig.path()).mkpath("fonts");
    QFile conf(fontconfig.filePath("fonts.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        return 1;
    // Fonts and cache both live in the temporary folder, so no system font is found and nothing is
    // cached elsewhere.
    conf.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n<dir>"
               + fontconfig.filePath("fonts").toUtf8() + "</dir>\n<cachedir>"
               + fontconfig.filePath("cache").toUtf8() + "</cachedir>\n</fontconfig>\n");
    conf.close();
    // fontconfig reads this file instead of the system configuration.
    qputenv("FONTCONFIG_FILE", conf.fileName().toUtf8());

    QGuiApplication app(argc, argv);
    TestFontManager test;
    // Lets QFINDTESTDATA resolve paths relative to this source file.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_font_manager.moc"
