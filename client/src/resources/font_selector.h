#pragma once

// No X11 header may come in here: X11 defines a type named Font.

#include "remote_resource.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QMap>
#include <QObject>
#include <QReadWriteLock>
#include <QSet>
#include <QString>
#include <QUrl>

#include <atomic>

class QNetworkAccessManager;
class RemoteFile;

// A downloadable font that can stand in for a family a template asks for.
// Downloaded with a task's other resources; a failure fails the task.
class Font : public RemoteResource
{
public:
    Font(const QString &familyName, const QString &requestedFamily, const QString &downloadUrl,
         const QString &md5, bool installed);

    QUrl url() const override;
    // The downloaded font file: checked, installed for this run and saved
    // for the next start.
    void setData(const QByteArray &data) override;

    QString familyName() const { return m_familyName; }
    QString requestedFamily() const { return m_requestedFamily; }
    QString downloadUrl() const { return m_downloadUrl; }
    QString md5() const { return m_md5; }
    // Whether the family was installed when the configuration was read.
    bool isInstalled() const { return m_installed; }

private:
    const QString m_familyName;
    const QString m_requestedFamily;
    const QString m_downloadUrl;
    const QString m_md5;
    const bool m_installed;
};

// The fonts of the configuration by requested family, in configuration
// order. Render threads pick while the GUI thread may read the
// configuration again, so the table is locked; fonts are only ever added
// and live as long as the selector, so a picked font stays valid.
class FontSelector : public QObject
{
public:
    explicit FontSelector(QObject *parent = nullptr);
    ~FontSelector() override;

    // Appends the configuration's fonts; false when it is no font
    // configuration.
    bool load(const QByteArray &configuration);
    // The first installed font for the family, else the first one that can
    // be downloaded, else none.
    Font *pick(const QString &requestedFamily) const;
    // The first configured font of that family name, ignoring case.
    Font *findByFamily(const QString &familyName) const;
    QString defaultFont() const;

private:
    mutable QReadWriteLock m_lock;
    QMap<QString, QList<Font *>> m_fonts;
    QSet<QString> m_installedFamilies;
    QString m_defaultFont;
};

// Makes the font families that templates ask for usable: registers the
// fonts saved earlier, reads the font configuration, substitutes installed
// relation fonts and lists the fonts a task still has to download.
class FontManager : public QObject
{
    Q_OBJECT
public:
    static FontManager *instance();

    void setNetworkAccessManager(QNetworkAccessManager *manager) { m_networkAccessManager = manager; }
    // Registers the saved fonts and fetches the configuration once.
    void init();

    // Safe on any thread.
    QString substituteFamily(const QString &family) const;
    QSet<Font *> missingFonts(const QSet<QString> &families) const;

    bool loadFontFile(const QString &path);
    bool saveFontFile(const QString &family, const QByteArray &data);

    bool isEnabled() const { return m_enabled; }
    QString fontFolderPath() const { return m_fontFolder.absolutePath(); }

public slots:
    void reloadFontManager(bool ok);

private:
    FontManager();

    // Where the font from url is saved; empty when its name would leave the
    // font folder.
    QString fontFilePath(const QUrl &url) const;

    FontSelector *m_selector;
    QString m_configurationUrl;
    QNetworkAccessManager *m_networkAccessManager = nullptr;
    RemoteFile *m_configurationDownload = nullptr;
    std::atomic<bool> m_enabled{false};
    QDir m_fontFolder;
};
