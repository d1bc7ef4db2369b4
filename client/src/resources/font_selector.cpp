/*
 * Keeps the font configuration and the fonts it offers in place of families that templates
 * request. FontManager::init registers the font files saved in the data folder, then fetches the
 * configuration; its finished signal lands in reloadFontManager, which has FontSelector::load
 * parse it and turns substitution on. Render threads call substituteFamily and missingFonts, which
 * read the selector under its read lock. A downloaded Font's setData checks the MD5, registers the
 * font, reparses the configuration and saves the file through saveFontFile, whose fontFilePath
 * keeps names inside the font folder.
 */
#include "font_selector.h"

#include "global.h"
#include "remote_file.h"
#include "services_config.h"
#include "url_redaction.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>

namespace {

const QString kConfigurationPath = QStringLiteral("/zarizaz-arire/printer/fontConfig.json");
// The configuration is a short JSON list.
constexpr qint64 kConfigurationMaxBytes = 1024 * 1024;
// Font files, CJK ones included, stay well below this.
constexpr qint64 kFontMaxBytes = 64 * 1024 * 1024;

QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

} // namespace

Font::Font(const QString &familyName, const QString &requestedFamily, const QString &downloadUrl,
           const QString &md5, bool installed)
    : m_familyName(familyName)
    , m_requestedFamily(requestedFamily)
    , m_downloadUrl(downloadUrl)
    , m_md5(md5)
    , m_installed(installed)
{
    // Sets the inherited maxBytes to the font limit of 64 MiB.
    maxBytes = kFontMaxBytes;
}

QUrl Font::url() const
{
    return QUrl(m_downloadUrl, QUrl::TolerantMode);
}

void Font::setData(const QByteArray &data)
{
    // A file that is not the one configured is neither installed nor saved.
    if (!m_md5.isEmpty() && QString::fromLatin1(md5Hex(data)).compare(m_md5, Qt::CaseInsensitive) != 0) {
        qWarning().noquote() << "font download failed font url =" << redactedUrl(url()) << "(MD5 mismatch)";
        return;
    }
    // A negative id means Qt could not load the data as a font; otherwise the family name is read
    // back from the registered id.
    const int id = QFontDatabase::addApplicationFontFromData(data);
    if (id < 0) {
        qWarning().noquote() << "font download failed font url =" << redactedUrl(url());
        return;
    }
    const QString family = QFontDatabase::applicationFontFamilies(id).value(0);
    qDebug() << "font was appended font =" << family;
    FontManager *manager = FontManager::instance();
    // Reparsing refreshes the installed families and appends new Font objects marked installed;
    // pick returns the first installed entry, so the new one wins over the older, uninstalled one.
    // saveFontFile then finds the configured entry by the registered family name.
    manager->reloadFontManager(true);
    manager->saveFontFile(family, data);
}

FontSelector::FontSelector(QObject *parent)
    : QObject(parent)
{
}

FontSelector::~FontSelector()
{
    // The selector owns every Font it created, including the ones appended by repeated loads.
    for (const QList<Font *> &fonts : qAsConst(m_fonts))
        qDeleteAll(fonts);
}

bool FontSelector::load(const QByteArray &configuration)
{
    // The family list is gathered before the write lock is taken; installed families are only ever
    // added to the set, never removed.
    const QStringList families = QFontDatabase().families();
    QWriteLocker locker(&m_lock);
    for (const QString &family : families)
        m_installedFamilies.insert(family);

    const QJsonDocument document = QJsonDocument::fromJson(configuration);
    // Invalid JSON or a missing fontMap array returns false, leaving the table as it was apart
    // from the refreshed installed families.
    if (document.isNull())
        return false;
    const QJsonObject root = document.object();
    const QJsonValue fontMap = root.value(QStringLiteral("fontMap"));
    if (!fontMap.isArray())
        return false;

    const QString familyKey = QStringLiteral("familyName");
    const QString relationsKey = QStringLiteral("relationFonts");
    const QString urlKey = QStringLiteral("downloadUrl");
    const QString md5Key = QStringLiteral("md5");
    for (const QJsonValue &item : fontMap.toArray()) {
        const QJsonObject entry = item.toObject();
        // Entries lacking relationFonts or familyName, and relations lacking familyName,
        // downloadUrl or md5, are skipped silently; values of the wrong type become empty strings.
        if (!entry.contains(relationsKey) || !entry.contains(familyKey))
            continue;
        const QString requested = entry.value(familyKey).toString();
        for (const QJsonValue &relationItem : entry.value(relationsKey).toArray()) {
            const QJsonObject relation = relationItem.toObject();
            if (!relation.contains(familyKey) || !relation.contains(urlKey) || !relation.contains(md5Key))
                continue;
            const QString family = relation.value(familyKey).toString();
            // Each load appends, so loading the same configuration twice gives every relation a
            // second Font after the first one.
            m_fonts[requested].append(new Font(family, requested, relation.value(urlKey).toString(),
                                               relation.value(md5Key).toString(),
                                               m_installedFamilies.contains(family)));
        }
    }
    // defaultFont keeps its earlier value when this configuration has none.
    if (root.contains(QStringLiteral("defaultFont")))
        m_defaultFont = root.value(QStringLiteral("defaultFont")).toString();
    return true;
}

Font *FontSelector::pick(const QString &requestedFamily) const
{
    QReadLocker locker(&m_lock);
    const auto found = m_fonts.constFind(requestedFamily);
    if (found == m_fonts.constEnd())
        return nullptr;
    // Two passes: relations [A not installed, B installed] give B; with neither installed, A is
    // given if its URL is non-empty, else B if its URL is non-empty.
    for (Font *font : *found) {
        if (font->isInstalled())
            return font;
    }
    for (Font *font : *found) {
        if (!font->downloadUrl().isEmpty())
            return font;
    }
    return nullptr;
}

Font *FontSelector::findByFamily(const QString &familyName) const
{
    QReadLocker locker(&m_lock);
    for (const QList<Font *> &fonts : m_fonts) {
        for (Font *font : fonts) {
            // Searches the lists in map key order, so a family configured under two requested
            // names returns the entry under the lowest key.
            if (font->familyName().compare(familyName, Qt::CaseInsensitive) == 0)
                return font;
        }
    }
    return nullptr;
}

QString FontSelector::defaultFont() const
{
    QReadLocker locker(&m_lock);
    return m_defaultFont;
}

// With QDir::Files the folder lists only files, unsorted; init registers each one.
FontManager::FontManager()
    : m_selector(new FontSelector(this))
    , m_fontFolder(Global::dataPath(QStringLiteral("fonts")), QString(), QDir::NoSort, QDir::Files)
{
    // The first use may come from a render thread; downloads and their
    // slots belong to the GUI thread.
    if (QCoreApplication *application = QCoreApplication::instance())
        moveToThread(application->thread());
}

FontManager *FontManager::instance()
{
    // Created once on first use, thread-safely; never destroyed.
    static FontManager *const object = new FontManager;
    return object;
}

void FontManager::init()
{
    // Every file is tried; one Qt cannot read as a font is skipped and loadFontFile returns false.
    for (const QFileInfo &file : m_fontFolder.entryInfoList())
        loadFontFile(file.absoluteFilePath());

    const QString host = ServicesConfig::value(QStringLiteral("content"), QStringLiteral("host"));
    if (!host.isEmpty())
        m_configurationUrl = QStringLiteral("https://") + host + kConfigurationPath;
    m_configurationDownload = new RemoteFile(QUrl(m_configurationUrl, QUrl::TolerantMode), this);
    m_configurationDownload->setMaxBytes(kConfigurationMaxBytes);
    // finished(bool) feeds reloadFontManager directly, so a failed download leaves substitution
    // disabled.
    connect(m_configurationDownload, &RemoteFile::finished, this, &FontManager::reloadFontManager);
    m_configurationDownload->download(m_networkAccessManager, QNetworkRequest::AlwaysNetwork);
}

QString FontManager::substituteFamily(const QString &family) const
{
    // Until a configuration has loaded, names pass through unchanged; afterwards only an installed
    // relation replaces the name, so a family whose picked relation still awaits download is
    // returned as is.
    if (!m_enabled)
        return family;
    const Font *font = m_selector->pick(family);
    return font && font->isInstalled() ? font->familyName() : family;
}

QSet<Font *> FontManager::missingFonts(const QSet<QString> &families) const
{
    QSet<Font *> missing;
    for (const QString &family : families) {
        Font *font = m_selector->pick(family);
        // Only a pick that is not installed is listed; the set holds a font shared by several
        // families once.
        if (font && !font->isInstalled())
            missing.insert(font);
    }
    return missing;
}

bool FontManager::loadFontFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote() << "file open failed error = " << file.errorString();
        return false;
    }
    // The registration lasts only for this process; the file stays in the folder and is registered
    // again at the next start.
    const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
    if (id < 0)
        return false;
    qInfo() << "font was appended font =" << QFontDatabase::applicationFontFamilies(id).value(0);
    return true;
}

void FontManager::reloadFontManager(bool ok)
{
    // Also returns when init has not yet created the download, for example when a Font's setData
    // calls this earlier.
    if (!ok || !m_configurationDownload)
        return;
    if (m_selector->load(m_configurationDownload->data())) {
        qInfo() << "fontManager initialization succeeded";
        // m_enabled is atomic because render threads read it through substituteFamily.
        m_enabled = true;
    } else {
        qCritical() << "fontManager initialization failed";
    }
}

bool FontManager::saveFontFile(const QString &family, const QByteArray &data)
{
    const QByteArray md5 = md5Hex(data);
    const Font *font = m_selector->findByFamily(family);
    if (!font)
        return false;
    const QString path = fontFilePath(font->url());
    if (path.isEmpty()) {
        qWarning().noquote() << "Refusing to save font file outside the font folder:" << redactedUrl(font->url());
        return false;
    }
    // The file is rewritten unless it exists and the configured MD5 equals the lower-case hex
    // digest exactly; here the comparison is case-sensitive.
    if (QFileInfo::exists(path) && font->md5() == QString::fromLatin1(md5)) {
        qDebug() << "file was exist" << family;
        return false;
    }
    // Written aside and renamed, so a failed write leaves no broken font
    // file to be registered at the next start.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCritical() << "open file was failed " << file.errorString();
        return false;
    }
    const qint64 written = file.write(data);
    // On a short write or a failed commit the temporary file is discarded and any earlier file
    // stays untouched.
    if (written != data.size() || !file.commit()) {
        qCritical() << "save font file failed" << file.errorString();
        return false;
    }
    qDebug() << "save font file sucess total size" << data.size() << "save size" << written;
    return true;
}

QString FontManager::fontFilePath(const QUrl &url) const
{
    // Decoded from the last segment as sent: an encoded separator must not
    // split it into a shorter, harmless-looking name.
    const QString name = QUrl::fromPercentEncoding(url.fileName(QUrl::FullyEncoded).toUtf8());
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String("..")))
        return QString();
    // After cleanPath on both sides, only a path whose parent directory is the folder itself is
    // accepted.
    const QString folder = QDir::cleanPath(m_fontFolder.absolutePath());
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + name);
    return QFileInfo(path).absolutePath() == folder ? path : QString();
}
