#include "file_server_url.h"

#include <QFileInfo>
#include <QUrl>

QString fileServerUrl(const QString &path, const QString &scheme, const QString &host, quint16 httpPort,
                      quint16 httpsPort)
{
    if (httpPort == 0 || scheme.isEmpty() || host.isEmpty())
        return path;
    // The TLS server may be down while the plain one runs: ":0" would lead
    // nowhere.
    const quint16 port = scheme == QLatin1String("https") ? httpsPort : httpPort;
    if (port == 0)
        return path;
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host, QUrl::DecodedMode);
    url.setPort(port);
    // Decoded: a '%' in a name is the character itself.
    url.setPath(QLatin1Char('/') + QFileInfo(path).fileName(), QUrl::DecodedMode);
    return url.toString();
}
