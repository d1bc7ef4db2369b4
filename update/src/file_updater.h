#pragma once

#include <QDir>
#include <QHash>
#include <QObject>
#include <QUrl>

class QNetworkAccessManager;
class RemoteFile;

// Downloads a set of files into one folder, each checked against its MD5.
// Files whose copy already matches are skipped; the result is reported once,
// all or nothing, after the last download has ended. These files become
// code that runs, so they come only over https.
class FileUpdater : public QObject
{
    Q_OBJECT
public:
    // Installers and program files go to disk, never into memory.
    static constexpr qint64 MaxFileBytes = qint64(1) << 30;

    FileUpdater(QNetworkAccessManager *manager, const QString &folder, QObject *parent = nullptr);

    // A refused name makes the whole update fail; a second name for a file
    // already queued with the same MD5 adds nothing.
    void addFileInfo(const QUrl &url, const QString &name, const QString &md5);
    void start();

    // The absolute path of name in folder, or empty when name could lead
    // out of it: absolute, "..", a drive, a percent-escaped dot or slash,
    // or a link on the way (or the file itself) that resolves outside.
    static QString resolvedPath(const QString &folder, const QString &name);
    static bool isNameInside(const QString &folder, const QString &name);

signals:
    void finished(bool ok);

public slots:
    void finish(bool ok);

private:
    void finishDownload(RemoteFile *download, bool ok);

    QDir m_folder;
    QNetworkAccessManager *m_manager = nullptr;
    QHash<QString, QString> m_md5ByPath;
    QHash<QUrl, RemoteFile *> m_pending;
    bool m_allGood = true;
};
