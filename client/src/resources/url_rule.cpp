/*
 * Wraps one regular expression and turns matching paths into API URLs. matches and firstCapture
 * test a path, and apply rebuilds a URL from the captures, an encryption flag and an access code.
 */
#include "url_rule.h"

#include <QStringList>

UrlRule::UrlRule(const QString &pattern, const QString &apiPath, const QMap<int, QString> &captureKeys)
    : m_pattern(QRegularExpression::anchoredPattern(pattern))
    , m_apiPath(apiPath)
    , m_captureKeys(captureKeys)
{
}

bool UrlRule::matches(const QString &path) const
{
    return m_pattern.match(path).hasMatch();
}

QString UrlRule::firstCapture(const QString &path) const
{
    const QRegularExpressionMatch match = m_pattern.match(path);
    if (!match.hasMatch() || m_pattern.captureCount() < 1)
        return QString();
    return match.captured(1);
}

QUrl UrlRule::apply(const QUrl &source, const QString &accessCode) const
{
    const QRegularExpressionMatch match = m_pattern.match(source.path(QUrl::FullyDecoded));
    QStringList items;
    const auto addItem = [&items](const QString &key, const QString &value) {
        items.append(key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    // QMap iterates in ascending key order, so items follow capture order. Keys beyond the
    // pattern's group count are skipped. Each value is percent-encoded, so "a b" becomes "a%20b".
    for (auto it = m_captureKeys.constBegin(); it != m_captureKeys.constEnd(); ++it) {
        if (it.key() <= m_pattern.captureCount())
            addItem(it.value(), match.captured(it.key()));
    }
    addItem(QStringLiteral("encrypted"), QStringLiteral("1"));
    addItem(QStringLiteral("encryptionCode"), accessCode);

    QUrl result;
    result.setScheme(source.scheme());
    result.setHost(source.host(QUrl::FullyDecoded));
    // The patterns span the whole path, so the API path replaces all of it.
    result.setPath(m_apiPath);
    // Every value was percent-encoded above, so the joined text is already an encoded query.
    result.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    return result;
}
