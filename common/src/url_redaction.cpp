#include "url_redaction.h"

#include <QSet>
#include <QStringList>

namespace {

const QString kMask = QStringLiteral("***");

bool isSecretKey(const QString &key)
{
    // Lower case; "s" is the signature of the HTTP DNS question.
    static const QSet<QString> keys = {
        QStringLiteral("sign"),         QStringLiteral("signature"), QStringLiteral("s"),
        QStringLiteral("encryptioncode"), QStringLiteral("accesscode"), QStringLiteral("access_code"),
        QStringLiteral("token"),        QStringLiteral("access_token"), QStringLiteral("secret"),
        QStringLiteral("app_secret"),   QStringLiteral("password"),  QStringLiteral("passwd"),
        QStringLiteral("pwd"),
    };
    return keys.contains(key.toLower());
}

// Masks the values of secret items in an encoded "a=1&b=2" text, keeping
// every other byte as it was.
QString redactedItems(const QString &encoded)
{
    QStringList items = encoded.split(QLatin1Char('&'));
    for (QString &item : items) {
        const int equals = item.indexOf(QLatin1Char('='));
        const QString key = QUrl::fromPercentEncoding(item.left(equals < 0 ? item.size() : equals).toUtf8());
        if (isSecretKey(key.trimmed()))
            item = item.left(equals < 0 ? item.size() : equals) + QLatin1Char('=') + kMask;
    }
    return items.join(QLatin1Char('&'));
}

} // namespace

QString redactedUrl(const QUrl &url)
{
    QUrl copy = url;
    if (!copy.password().isEmpty())
        copy.setPassword(kMask);
    if (copy.hasQuery())
        copy.setQuery(redactedItems(copy.query(QUrl::FullyEncoded)), QUrl::StrictMode);
    return copy.toString();
}

QString redactedUrl(const QString &urlText)
{
    const QUrl url(urlText);
    if (url.isValid())
        return redactedUrl(url);
    // Not a URL Qt can take apart: mask a query tail in the raw text.
    const int question = urlText.indexOf(QLatin1Char('?'));
    if (question < 0)
        return urlText;
    return urlText.left(question + 1) + redactedItems(urlText.mid(question + 1));
}
