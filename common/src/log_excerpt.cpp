#include "log_excerpt.h"

namespace {

// The head cut to MaxBytes on a character boundary, and the whole length.
QString excerpt(const QByteArray &head, qint64 length, const char *unit)
{
    int end = LogExcerptMaxBytes;
    while (end > 0 && end < head.size() && (uchar(head.at(end)) & 0xC0) == 0x80)
        --end;
    return QString::fromUtf8(head.left(end))
        + QStringLiteral("... [%1 %2]").arg(length).arg(QLatin1String(unit));
}

} // namespace

QString logExcerpt(const QString &text)
{
    // One byte more than kept tells whether anything is cut.
    const QByteArray head = text.left(LogExcerptMaxBytes + 1).toUtf8();
    if (head.size() <= LogExcerptMaxBytes)
        return text;
    return excerpt(head, text.size(), "characters");
}

QString logExcerpt(const QByteArray &utf8)
{
    if (utf8.size() <= LogExcerptMaxBytes)
        return QString::fromUtf8(utf8);
    return excerpt(utf8.left(LogExcerptMaxBytes + 1), utf8.size(), "bytes");
}
