#pragma once

#include <QList>
#include <QObject>
#include <QString>

// Counts, starts and stops the copies of a companion program that runs from
// a known folder (the monitor program).
class ProcessController : public QObject
{
    Q_OBJECT

public:
    // folder ends with "/"; executableName is the program's file name in it.
    ProcessController(const QString &folder, const QString &executableName);

    // Every running process of that very file (folder and name, letter
    // case included).
    QList<quint32> findProcessIDs() const;
    int processCount() const;
    // True when the process was ended; false, silently, for a process that
    // is gone or belongs to another user.
    bool kill(quint32 pid);

public slots:
    // Starts the program detached, without arguments, in its folder.
    bool start();
    bool restart();
    void stop();

private:
    QString m_folder;
    QString m_executableName;
};
