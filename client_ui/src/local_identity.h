#pragma once

#include <QString>

// This installation's TLS identity for the local secure servers: a root of
// its own, limited to server authentication for the loopback names, and a
// server certificate for "localhost", 127.0.0.1 and ::1 signed by it, made
// at first start in an owner-only folder. No key ships with the program.
class LocalIdentity
{
public:
    static constexpr const char *CaCertFile = "ca.crt";
    static constexpr const char *CaKeyFile = "ca.key";
    static constexpr const char *ServerCertFile = "server.crt";
    static constexpr const char *ServerKeyFile = "server.key";

    // The "ca" folder of the shared data folder.
    static QString defaultFolder();

    // Makes whatever is missing, unreadable, close to expiry or made without
    // today's limits: a new root (subject ending in O = organisation,
    // OU = "ZRPrint") brings a new server certificate too. False, with the
    // reason logged as a warning, when the files cannot be made.
    static bool ensure(const QString &folder, const QString &organisation);
    // The default folder and the application's organisation name.
    static bool ensure();

    static QString caCertPath(const QString &folder);
    static QString caKeyPath(const QString &folder);
    static QString serverCertPath(const QString &folder);
    static QString serverKeyPath(const QString &folder);
};
