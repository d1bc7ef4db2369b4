#pragma once

#include <QByteArray>

class QUrl;

// "data:[type][;base64],payload" URLs: the bytes are in the URL itself and
// are decoded in place, never fetched.
namespace DataUrl {

bool isDataUrl(const QUrl &url);
// The payload, percent-decoded and then, when the header ends in ";base64",
// base64-decoded. False for another URL, one without a comma, or a payload
// of more than maxBytes.
bool decode(const QUrl &url, qint64 maxBytes, QByteArray &payload);

} // namespace DataUrl
