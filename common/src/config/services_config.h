#pragma once

#include <QLatin1String>
#include <QString>

// Read-only endpoints and secrets of the maker's services, in
// "zr_services.ini" beside the settings file, one group per service.
// Values are never logged, shown or written back: a missing value logs one
// warning naming the key, and whatever needs it fails with its own error.
class ServicesConfig
{
public:
    // The group that names each service's host.
    static inline const QLatin1String HostsGroup{"hosts"};

    static QString filePath();

    // The value of service/key, or an empty text when it is missing.
    static QString value(const QString &service, const QString &key);
    static bool contains(const QString &service, const QString &key);
};
