#include "log_excerpt.h"

namespace {

// The head cut to maxBytes on a character boundary, and the whole length.
QString excerpt(const QByteArray &head, int maxBytes, qint64 length, const char *unit)
{
    int end = maxBytes;
    while (end > 0 && end < head.size() && (uchar(head.at(end)) & 0xC0) == 0x80)
        --end;
    return QString::fromUtf8(head.left(end))
        + QStringLiteral("... [%1 %2]").arg(length).arg(QLatin1String(unit));
}

} // namespace

QString logExcerpt(const QString &text, int maxBytes)
{
    // No UTF-16 unit takes more than three bytes: short text needs no look.
    if (text.size() <= maxBytes / 3)
        return text;
    // One byte more than kept tells whether anything is cut.
    const QByteArray head = text.left(maxBytes + 1).toUtf8();
    if (head.size() <= maxBytes)
        return text;
    return excerpt(head, maxBytes, text.size(), "characters");
}

QString logExcerpt(const QByteArray &utf8, int maxBytes)
{
    if (utf8.size() <= maxBytes)
        return QString::fromUtf8(utf8);
    return excerpt(utf8.left(maxBytes + 1), maxBytes, utf8.size(), "bytes");
}
