/*
 * Keeps a table from bind codes to image addresses, filled from a JSON list fetched over HTTPS.
 * init stores the network manager and starts downLoad. downLoad builds the address from the
 * configured host and the locale and hands it to a RemoteFile whose finished signal reaches
 * loadData. loadData either fills the table or, on failure, arms the single-shot retry timer,
 * which calls downLoad again with a longer pause.
 */
#include "dynamic_image.h"

#include "log_excerpt.h"
#include "remote_file.h"
#include "services_config.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace {

// Hosts live in zr_services.ini: the international template host and the
// service host that also serves the gateway.
const QString kInternationalHostKey = QStringLiteral("internationalTemplate");
const QString kDomesticHostKey = QStringLiteral("gateway");
const QString kInternationalPath = QStringLiteral("/imageList");
const QString kDomesticPath = QStringLiteral("/hazeprint/image/list.json");

// A function-local static, so the first pause is shared process-wide and can be set without an
// object; it is read only when a first failure starts the backoff.
int &retryDelay()
{
    static int delay = DynamicImage::DefaultRetryDelayMs;
    return delay;
}

} // namespace

DynamicImage::DynamicImage(QObject *parent)
    : QObject(parent)
{
    // Single-shot, so each failure schedules exactly one new fetch; loadData restarts it with the
    // next pause.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &DynamicImage::downLoad);
}

DynamicImage *DynamicImage::instance()
{
    static DynamicImage *const object = new DynamicImage;
    return object;
}

void DynamicImage::setRetryDelayMs(int milliseconds)
{
    retryDelay() = milliseconds;
}

int DynamicImage::retryDelayMs()
{
    return retryDelay();
}

void DynamicImage::init(QNetworkAccessManager *manager)
{
    m_networkAccessManager = manager;
    downLoad();
}

QString DynamicImage::listUrl()
{
    // Only Chinese picks the domestic host and path; every other language, English for example,
    // uses the international pair.
    const bool domestic = QLocale().language() == QLocale::Chinese;
    const QString host =
        ServicesConfig::value(ServicesConfig::HostsGroup, domestic ? kDomesticHostKey : kInternationalHostKey);
    if (host.isEmpty())
        return QString();
    return QStringLiteral("https://") + host + (domestic ? kDomesticPath : kInternationalPath);
}

QString DynamicImage::getDynamicImage(const QString &bindCode) const
{
    qInfo().noquote() << "getDynamic image bindCode" << logExcerpt(bindCode);
    return m_images.value(bindCode);
}

void DynamicImage::downLoad()
{
    const QString url = listUrl();
    // Without a configured host there is nothing to fetch; the settings
    // reader has said which key is missing.
    if (url.isEmpty())
        return;
    qInfo() << "download image list";
    // The earlier download has been handled; only its object is left.
    if (m_listDownload)
        m_listDownload->deleteLater();
    m_listDownload = new RemoteFile(QUrl(url, QUrl::TolerantMode), this);
    connect(m_listDownload, &RemoteFile::finished, this, &DynamicImage::loadData);
    m_listDownload->download(m_networkAccessManager, QNetworkRequest::AlwaysNetwork);
}

void DynamicImage::loadData(bool ok)
{
    qInfo() << "loadData image list start";
    if (!ok) {
        // Without network a fixed pause would fetch and log for ever.
        m_retryMs = m_retryMs > 0 ? qMin(m_retryMs * 2, MaxRetryDelayMs) : retryDelay();
        m_retry.start(m_retryMs);
        return;
    }
    m_retryMs = 0;
    const QByteArray data = m_listDownload->data();
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (document.isNull())
        return;
    // Entries go over the existing table, which is never cleared: a repeated code replaces its
    // address, a later entry in the same list wins, missing fields become empty strings, and a
    // non-array document adds nothing.
    for (const QJsonValue &entry : document.array()) {
        const QJsonObject object = entry.toObject();
        m_images.insert(object.value(QStringLiteral("bindCode")).toString(),
                        object.value(QStringLiteral("url")).toString());
    }
    qInfo().noquote() << "loadData image list done" << logExcerpt(data);
}
