#include "hotfix_file.h"

#include "file_updater.h"
#include "global.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>

HotfixFile::HotfixFile() : m_descriptorFile(Global::programPath() + QStringLiteral("/version.xml")) {}

bool HotfixFile::loadFromString(const QByteArray &data)
{
    QDomDocument document;
    if (!document.setContent(data)) {
        qCritical().noquote() << "Faile to set xml content : " << QString::fromUtf8(data);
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
    QFile file(m_descriptorFile);
    if (file.exists()) {
        const bool set = file.setPermissions(file.permissions() | QFile::ReadOwner | QFile::WriteOwner);
        qInfo() << "Set permission :" << set;
        if (!file.remove()) {
            qCritical() << m_descriptorFile;
            return false;
        }
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qCritical().noquote() << "Failed to open file :" << m_descriptorFile;
        return false;
    }
    const QByteArray bytes = m_content.toUtf8();
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    return written && file.error() == QFile::NoError;
}
