#pragma once

#include "crash_writer.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

// Sets the program up so that a crash leaves a report in the dump folder,
// with a few facts about the build and the machine to analyse it by.
class CoredumpClient : public QObject
{
    Q_OBJECT

public:
    // The dump folder is basePath + "/dumps/client"; empty name and version
    // become "UNKNOW_NAME" and "UNKNOW_VERSION".
    CoredumpClient(const QString &softwareName, const QString &softwareVersion, const QString &basePath);
    ~CoredumpClient() override;

    // Only values set before start() reach a report.
    void setMachineID(const QString &machineId);
    void setCompileTime(const QString &compileTime);
    void setHostName(const QString &hostName);
    void setSystem(const QString &system);

    QString softwareName() const { return m_softwareName; }
    QString softwareVersion() const { return m_softwareVersion; }
    QString dumpFolder() const { return m_dumpFolder; }
    // What start() handed to the crash writer, ordered by name; empty before.
    QVector<CrashWriter::Entry> entries() const { return m_entries; }

    // Entry names and values hold at most this many UTF-16 units.
    static constexpr int maxEntryLength = 63;

public slots:
    // Creates the dump folder and installs the crash writer; once.
    void start();

private:
    QString m_softwareName;
    QString m_softwareVersion;
    QString m_dumpFolder;
    QString m_machineId;
    QString m_compileTime;
    QString m_hostName;
    QString m_system;
    QVector<CrashWriter::Entry> m_entries;
    std::unique_ptr<CrashWriter> m_crashWriter;
};
