#pragma once

#include "tool_process.h"

#include <QByteArray>
#include <QString>

#include <memory>

class CertStore;

// Makes this installation's root certificate trusted on the machine, so
// browsers accept the local secure servers as "localhost". Two stores take
// it: the machine's root anchors ("ROOT") and the user's NSS database
// ("NSS"). Every outcome is logged; nothing here stops the program.
class CertManager
{
public:
    static const QString RootStore;
    static const QString NssStore;

    using StopFlag = ToolProcess::StopFlag;

    // Adds the identity's ca.crt to each store that lacks it, removing an
    // older copy of the same subject first. When *stop turns true the
    // running tool is ended and the rest is given up.
    static void install(const StopFlag *stop = nullptr);

    // Whether the store holds exactly this certificate.
    static bool findCert(const QByteArray &der, const QString &storeName, const StopFlag *stop = nullptr);
    static bool installCert(const QByteArray &der, const QString &storeName, const StopFlag *stop = nullptr);
    // Deletes at most one of our certificates: the first whose subject text
    // holds the search text, ignoring case.
    static void deleteOldCert(const QString &storeName, const QString &subjectSearch,
                              const StopFlag *stop = nullptr);

    // The organisation name, ", " and "ZRPrint": the last two values of our
    // root's subject.
    static QString subjectSearchText();

private:
    static std::unique_ptr<CertStore> openStore(const QString &storeName, const StopFlag *stop);
};
