#pragma once

#include <QString>
#include <QStringList>

// The built client, then the other builds of it (older ones) that the
// environment variable names, colon-separated, to be measured beside it.
inline QStringList clientAndBaselines(const char *variable)
{
    QStringList list{QStringLiteral(ZR_CLIENT_PROGRAM)};
    const QString baselines = qEnvironmentVariable(variable);
    if (!baselines.isEmpty())
        list += baselines.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return list;
}
