#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>

// The tests' sample folder: ZR_TEST_DATA, else found from the build folder
// at the top of the source tree (<build>/bench/<benchmark>).
inline QString benchDataFolder()
{
    return qEnvironmentVariable("ZR_TEST_DATA",
                                QCoreApplication::applicationDirPath() + QStringLiteral("/../../tests/data"));
}

// The 100 x 150 mm parcel label's markup as the samples hold it; empty when
// it cannot be read.
inline QByteArray waybillSample()
{
    QFile file(benchDataFolder() + QStringLiteral("/waybill_100x150.xml"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
