#include "hotfix_file.h"

#include "file_updater.h"
#include "global.h"
#include "log_excerpt.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

HotfixFile::HotfixFile() : m_descriptorFile(Global::programPath() + QStringLiteral("/version.xml")) {}

bool HotfixFile::loadFromString(const QByteArray &data)
{
    QDomDocument document;
    if (!document.setContent(data)) {
        qCritical().noquote() << "Faile to set xml content : " << logExcerpt(data);
        return false;
    }

    QVector<QPair<QString, QString>> entries;
    const QString hotfixFolder = Global::hotfixPath();
    for (QDomElement files = document.documentElement().firstChildElement(); !files.isNull();
         files = files.nextSiblingElement()) {
        if (files.tagName() != QLatin1String("files"))
            continue;
        for (QDomNode node = files.firstChild(); !node.isNull(); node = node.nextSibling()) {
            const QDomElement entry = node.toElement();
            const QString name = entry.attribute(QStringLiteral("name"));
            const QString md5 = entry.attribute(QStringLiteral("md5"));
            // Names become paths below the hotfix folder.
            if (!FileUpdater::isNameInside(hotfixFolder, name)) {
                qWarning() << "Hotfix entry outside the hotfix folder refused:" << name;
                return false;
            }
            qDebug().noquote() << "Hotfix load :" << name << " md5 : " << md5;
            entries.append({name, md5});
        }
    }
    m_files += entries;
    m_content = QString::fromUtf8(data);
    return true;
}

bool HotfixFile::flush()
{
    if (m_content.isEmpty()) {
        qCritical() << "Invalid hotfix data.";
        return false;
    }
    const QFileInfo existing(m_descriptorFile);
    if (existing.isSymLink()) {
        // Written through, the link would put the descriptor elsewhere.
        if (!QFile::remove(m_descriptorFile)) {
            qCritical() << m_descriptorFile;
            return false;
        }
    } else if (existing.exists()) {
        QFile old(m_descriptorFile);
        const bool set = old.setPermissions(old.permissions() | QFile::ReadOwner | QFile::WriteOwner);
        qInfo() << "Set permission :" << set;
    }
    // The copier that applies the hotfix reads this file: it appears whole
    // or not at all, and a failed write leaves the old one.
    QSaveFile file(m_descriptorFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qCritical().noquote() << "Failed to open file :" << m_descriptorFile;
        return false;
    }
    const QByteArray bytes = m_content.toUtf8();
    // Uncommitted, the new text is dropped when the file object goes.
    return file.write(bytes) == bytes.size() && file.commit();
}
