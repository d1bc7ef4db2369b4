#pragma once

#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

// One rewriting rule: a whole-path pattern, the API path it leads to and the
// query key each capture is sent as.
class UrlRule
{
public:
    UrlRule(const QString &pattern, const QString &apiPath, const QMap<int, QString> &captureKeys);

    bool matches(const QString &path) const;
    // The first capture of a matching path; empty when there is none.
    QString firstCapture(const QString &path) const;
    // The API URL on the source's scheme and host; the source's port, user,
    // query and fragment are dropped.
    QUrl apply(const QUrl &source, const QString &accessCode) const;

private:
    QRegularExpression m_pattern;
    QString m_apiPath;
    QMap<int, QString> m_captureKeys;
};
