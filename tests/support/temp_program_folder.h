#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A throwaway program folder: points ZRPRINT_HOME (and, when asked, the
// all-users profile) at fresh folders for the life of the object.
class TempProgramFolder
{
public:
    TempProgramFolder();
    ~TempProgramFolder();

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // Sets ALLUSERSPROFILE to a sub-folder of this one (created) and returns it.
    QString useAllUsersProfile(const QString &name = QStringLiteral("ProgramData"));
    // Writes a file below the folder, creating parents; returns its path.
    QString writeFile(const QString &relativePath, const QByteArray &content) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    QByteArray m_oldProfile;
    bool m_hadHome = false;
    bool m_hadProfile = false;
};
