/*
 * Points ZRPRINT_HOME at a fresh temporary folder and unsets ALLUSERSPROFILE for the life of the
 * object, then restores both. The constructor records each variable's value and whether it was set
 * at all, so the destructor can tell an empty value from an absent one. useAllUsersProfile and
 * writeFile create folders and files below the temporary folder.
 */
#include "temp_program_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempProgramFolder::TempProgramFolder()
    : m_oldHome(qgetenv("ZRPRINT_HOME"))
    , m_oldProfile(qgetenv("ALLUSERSPROFILE"))
    , m_hadHome(qEnvironmentVariableIsSet("ZRPRINT_HOME"))
    , m_hadProfile(qEnvironmentVariableIsSet("ALLUSERSPROFILE"))
{
    // Folders that a print spooler reads from must not be private.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                            | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                            | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                            | QFileDevice::ExeOther);
    qputenv("ZRPRINT_HOME", m_dir.path().toUtf8());
    qunsetenv("ALLUSERSPROFILE");
}

TempProgramFolder::~TempProgramFolder()
{
    // A variable that was set but empty comes back empty; one that was never set is unset again.
    if (m_hadHome)
        qputenv("ZRPRINT_HOME", m_oldHome);
    else
        qunsetenv("ZRPRINT_HOME");
    if (m_hadProfile)
        qputenv("ALLUSERSPROFILE", m_oldProfile);
    else
        qunsetenv("ALLUSERSPROFILE");
}

QString TempProgramFolder::useAllUsersProfile(const QString &name)
{
    const QString profile = m_dir.filePath(name);
    // mkpath also creates missing parents and succeeds when the folder already exists.
    QDir().mkpath(profile);
    qputenv("ALLUSERSPROFILE", profile.toUtf8());
    return profile;
}

QString TempProgramFolder::writeFile(const QString &relativePath, const QByteArray &content) const
{
    const QString path = m_dir.filePath(relativePath);
    // Parent folders of a nested path such as "a/b/c.ini" are created first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}
