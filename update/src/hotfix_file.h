#pragma once

#include <QPair>
#include <QString>
#include <QVector>

// The hotfix descriptor: which files a hotfix brings (name and MD5), and the
// text that is handed to the program applying it as "version.xml".
class HotfixFile
{
public:
    HotfixFile();

    // Appends the entries of a descriptor. Fails on XML errors and on entry
    // names that would leave the hotfix folder.
    bool loadFromString(const QByteArray &data);
    QVector<QPair<QString, QString>> files() const { return m_files; }
    // Writes the descriptor into the program folder, replacing an old one.
    bool flush();

    QString descriptorFile() const { return m_descriptorFile; }

private:
    QString m_content;
    QString m_descriptorFile;
    QVector<QPair<QString, QString>> m_files;
};
