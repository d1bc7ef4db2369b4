/*
 * Collects facts about the build and the machine through setters. On start(), it turns them into
 * name-value entries cut to the entry length, creates the dump folder and hands both to a
 * CrashWriter that is kept for the object's lifetime. start() acts once, so setters called after
 * it change no entry.
 */
#include "coredump_client.h"

#include <QDebug>
#include <QDir>
#include <QMap>

namespace {

// Cut to the entry field's length, never between the two halves of a
// surrogate pair.
QString entryField(const QString &text)
{
    const int limit = CoredumpClient::maxEntryLength;
    if (text.size() <= limit)
        return text;
    // Example: a 70-unit text whose 63rd unit is a high surrogate is cut to 62 units, dropping the
    // whole pair.
    int length = limit;
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

} // namespace

CoredumpClient::CoredumpClient(const QString &softwareName, const QString &softwareVersion,
                               const QString &basePath)
    : m_softwareName(softwareName.isEmpty() ? QStringLiteral("UNKNOW_NAME") : softwareName)
    , m_softwareVersion(softwareVersion.isEmpty() ? QStringLiteral("UNKNOW_VERSION") : softwareVersion)
    , m_dumpFolder(basePath + QStringLiteral("/dumps") + QStringLiteral("/client"))
{
}

CoredumpClient::~CoredumpClient() = default;

void CoredumpClient::setMachineID(const QString &machineId)
{
    m_machineId = machineId;
}

void CoredumpClient::setCompileTime(const QString &compileTime)
{
    m_compileTime = compileTime;
}

void CoredumpClient::setHostName(const QString &hostName)
{
    m_hostName = hostName;
}

void CoredumpClient::setSystem(const QString &system)
{
    m_system = system;
}

void CoredumpClient::start()
{
    // A second call keeps the first writer and its entries.
    if (m_crashWriter)
        return;
    qInfo() << "Starting coredump client";
    QDir().mkpath(m_dumpFolder);

    // QMap orders by key, so the entries come out sorted by name, with compileTime first and
    // system last.
    const QMap<QString, QString> values = {
        {QStringLiteral("compileTime"), m_compileTime},
        {QStringLiteral("hostName"), m_hostName},
        {QStringLiteral("machineID"), m_machineId},
        {QStringLiteral("softwareName"), m_softwareName},
        {QStringLiteral("softwareVersion"), m_softwareVersion},
        {QStringLiteral("system"), m_system},
    };
    m_entries.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_entries.append({entryField(it.key()), entryField(it.value())});
    m_crashWriter = std::make_unique<CrashWriter>(m_dumpFolder, m_entries);
}
