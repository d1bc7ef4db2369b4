#pragma once

#include <QByteArray>
#include <QString>

// Text that a web page, a LAN peer or a server sent, fit for the log: at most
// its first maxBytes bytes (1 KiB unless told) of UTF-8, and when cut, its whole length, so a
// hostile sender cannot fill the disk through the log. Every line that logs
// received text passes it through here.
constexpr int LogExcerptMaxBytes = 1024;

QString logExcerpt(const QString &text, int maxBytes = LogExcerptMaxBytes);
QString logExcerpt(const QByteArray &utf8, int maxBytes = LogExcerptMaxBytes);
