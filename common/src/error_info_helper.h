#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class RemoteFile;

// The "learn more" links of error codes, from a list downloaded once per run
// from the content delivery host; codes it lacks get the general help page.
class ErrorInfoHelper : public QObject
{
    Q_OBJECT
public:
    static ErrorInfoHelper *instance();

    // Starts (or starts again) the download of the list.
    void update(QNetworkAccessManager *manager);
    QString helpUrl(int code) const;

private slots:
    void finished(bool ok);

private:
    ErrorInfoHelper();

    QMap<int, QString> m_helpLinks;
    RemoteFile *m_listDownload = nullptr;
    QString m_listUrl;
    QString m_defaultLink;
};
