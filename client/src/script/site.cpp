#include "site.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QUrl>

#include <libpsl.h>

#include <atomic>

namespace {

// The open connections of each site, by its text.
QHash<QString, int> &openConnections()
{
    static QHash<QString, int> open;
    return open;
}

} // namespace

Site Site::ofConnection(const QString &origin, const QHostAddress &lanHost)
{
    const bool named = !origin.isEmpty();
    QString page = named ? webSite(origin) : QString();
    const bool opaquePage = page.isNull() && (named || lanHost.isNull());
    if (opaquePage)
        page = opaque().m_key;
    if (lanHost.isNull())
        return Site(page, opaquePage);
    const QString host = QStringLiteral("host ") + lanHost.toString();
    return Site(page.isNull() ? host : host + QLatin1Char(' ') + page, opaquePage);
}

Site Site::named(const QString &text)
{
    return Site(text);
}

bool Site::isConnected() const
{
    return openConnections().value(m_key) > 0;
}

Site::Connection::Connection(const Site &site)
    : m_key(site.m_key)
{
    ++openConnections()[m_key];
}

Site::Connection::~Connection()
{
    const auto open = openConnections().find(m_key);
    if (open != openConnections().end() && --*open <= 0)
        openConnections().erase(open);
}

Site Site::opaque()
{
    static std::atomic<quint64> made{0};
    // The print record outlives the run: a site of a later run must not
    // take the name of one before it.
    static const QString run = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    return Site(QStringLiteral("opaque page %1 of run %2").arg(++made).arg(run), true);
}

QString Site::webSite(const QString &origin)
{
    if (origin == QLatin1String("null"))
        return QString();
    const QUrl url(origin, QUrl::StrictMode);
    // QUrl gives both in lower case, the host in its ASCII form.
    const QString scheme = url.scheme();
    const QString host = url.host(QUrl::EncodeUnicode);
    if (!url.isValid() || scheme.isEmpty() || host.isEmpty())
        return QString();
    const QString prefix = scheme + QStringLiteral("://");
    const QHostAddress address(host);
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return prefix + QLatin1Char('[') + host + QLatin1Char(']');
    if (!address.isNull())
        return prefix + host;
    // The list built into the library: no file is read on the thread that
    // answers pages, it works offline, and a site stays the same for the
    // whole run.
    const QByteArray ascii = host.toLatin1();
    const char *domain = psl_registrable_domain(psl_builtin(), ascii.constData());
    // A public suffix itself, or a name under none (localhost), is its own host.
    return prefix + (domain ? QString::fromLatin1(domain) : host);
}
