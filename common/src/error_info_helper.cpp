/*
 * Keeps a process-wide map from error code to a "learn more" web link. The map is filled from a
 * JSON list downloaded from the content host. The host, and the support page's query values used
 * as the fallback link, come from zr_services.ini when the singleton is first created. update()
 * replaces any running download, and finished() merges the entries of a parsed list into the map.
 * Error::helpUrl() looks up its own code here.
 */
#include "error_info_helper.h"

#include "error.h"
#include "remote_file.h"
#include "services_config.h"
#include "url_redaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

// Hosts and the default page's query values live in zr_services.ini.
const QString kContentGroup = QStringLiteral("content");
const QString kSupportGroup = QStringLiteral("support");
const QString kListPath = QStringLiteral("/zarizaz-arire/printer/errorInfo.json");
const QString kDefaultPagePath = QStringLiteral("/docs/doc.htm");

// A missing host yields an empty URL string rather than one with only a scheme and a path.
QString listUrlFromServices()
{
    const QString host = ServicesConfig::value(kContentGroup, QStringLiteral("host"));
    if (host.isEmpty())
        return QString();
    return QStringLiteral("https://") + host + kListPath;
}

QString defaultLinkFromServices()
{
    const QString host = ServicesConfig::value(kSupportGroup, QStringLiteral("host"));
    if (host.isEmpty())
        return QString();
    QUrlQuery query;
    // Each query value is read from the support group; a missing one is added with empty text.
    for (const char *key : {"treeId", "articleId", "docType"}) {
        const QString name = QString::fromLatin1(key);
        query.addQueryItem(name, ServicesConfig::value(kSupportGroup, name));
    }
    QUrl url(QStringLiteral("https://") + host + kDefaultPagePath);
    url.setQuery(query);
    return url.toString();
}

// A short JSON list: anything near this size is not one.
constexpr qint64 kListMaxBytes = 1024 * 1024;

// The desktop opens these links: nothing but web pages.
bool isWebLink(const QString &text)
{
    // StrictMode parsing, so text that is not a well-formed URL fails here before isWebUrl checks
    // it.
    return isWebUrl(QUrl(text, QUrl::StrictMode));
}

} // namespace

ErrorInfoHelper::ErrorInfoHelper()
    : m_listUrl(listUrlFromServices())
    , m_defaultLink(defaultLinkFromServices())
{
}

ErrorInfoHelper *ErrorInfoHelper::instance()
{
    // Created once on first use, thread-safely; never destroyed.
    static ErrorInfoHelper *const object = new ErrorInfoHelper;
    return object;
}

void ErrorInfoHelper::update(QNetworkAccessManager *manager)
{
    // Deleting the previous download also disconnects its finished signal, so only the newest
    // download reaches finished().
    delete m_listDownload;
    m_listDownload = new RemoteFile(QUrl(m_listUrl), this);
    // Caps the download at 1 MiB, since a short list of links is far smaller.
    m_listDownload->setMaxBytes(kListMaxBytes);
    connect(m_listDownload, &RemoteFile::finished, this, &ErrorInfoHelper::finished);
    // Always fetched from the network, so a cached copy of an older list is not used.
    m_listDownload->download(manager, QNetworkRequest::AlwaysNetwork);
}

void ErrorInfoHelper::finished(bool ok)
{
    // A failed or unparsable download leaves the links from earlier lists in place.
    if (!ok)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(m_listDownload->data());
    if (document.isNull())
        return;
    const QJsonValue list = document.object().value(QStringLiteral("errorInfoList"));
    if (!list.isArray())
        return;
    // Entries are merged into the map: a code seen again gets its newer link, and codes missing
    // from this list keep their older link. An errorCode that is not a number reads as 0.
    for (const QJsonValue &item : list.toArray()) {
        const QJsonObject entry = item.toObject();
        if (!entry.contains(QStringLiteral("errorCode")) || !entry.contains(QStringLiteral("url")))
            continue;
        const int code = entry.value(QStringLiteral("errorCode")).toInt();
        const QString link = entry.value(QStringLiteral("url")).toString();
        if (!isWebLink(link)) {
            qWarning().noquote() << "Ignoring help link that is not a web page for code" << code
                                 << redactedUrl(link);
            continue;
        }
        m_helpLinks.insert(code, link);
    }
}

QString ErrorInfoHelper::helpUrl(int code) const
{
    // Unknown codes get the default support page, which is empty when the support host is missing.
    return m_helpLinks.value(code, m_defaultLink);
}

QString Error::helpUrl() const
{
    // Goes through the singleton, so the links from the latest successful download are used.
    return ErrorInfoHelper::instance()->helpUrl(m_code);
}
