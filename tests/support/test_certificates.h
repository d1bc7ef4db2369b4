#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

// A throwaway certificate authority and a server certificate signed by it,
// made fresh at test time.
struct TestCertificates
{
    QSslCertificate ca;
    QSslKey caKey;
    QSslCertificate server;
    QSslKey serverKey;

    // The server certificate names the given hosts (DNS names or IP
    // addresses); by default "localhost" and 127.0.0.1.
    static TestCertificates make(const QStringList &hosts = {QStringLiteral("localhost"),
                                                             QStringLiteral("127.0.0.1")});
    bool isValid() const { return !ca.isNull() && !server.isNull() && !serverKey.isNull(); }
    // Adds the throwaway CA to the process's default TLS configuration.
    void trustAuthority() const;
};

// Signs the PEM certificate file again with the PEM key file, valid from
// notBeforeDays to notAfterDays days from now (negative: in the past).
bool resignCertificateFile(const QString &certPath, const QString &signerKeyPath, int notBeforeDays,
                           int notAfterDays);
