#pragma once

#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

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

// The runs of a benchmark of (kind, program): each kind with each program
// there is, so a run without a baseline named reports no missing one.
inline void addKindsAndPrograms(benchmark::internal::Benchmark *runs, int kinds, int programs)
{
    runs->ArgNames({"kind", "program"});
    for (int kind = 0; kind < kinds; ++kind) {
        for (int program = 0; program < programs; ++program)
            runs->Args({kind, program});
    }
}
