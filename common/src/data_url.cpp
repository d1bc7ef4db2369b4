#include "data_url.h"

#include <QUrl>

bool DataUrl::isDataUrl(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0;
}

bool DataUrl::decode(const QUrl &url, qint64 maxBytes, QByteArray &payload)
{
    if (!isDataUrl(url))
        return false;
    // Query and fragment belong to the payload: "<?xml" and colours such as
    // "#f00" of an SVG drawing written without escapes.
    const QByteArray body = QByteArray::fromPercentEncoding(url.toEncoded(QUrl::RemoveScheme));
    const int comma = body.indexOf(',');
    if (comma < 0)
        return false;
    const QByteArray header = body.left(comma).trimmed().toLower();
    payload = body.mid(comma + 1);
    if (header.endsWith(";base64"))
        payload = QByteArray::fromBase64(payload);
    if (payload.size() > maxBytes) {
        payload.clear();
        return false;
    }
    return true;
}
