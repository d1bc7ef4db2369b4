#pragma once

#include "cert_store.h"

#include <functional>
#include <memory>

// The machine's trusted roots: a folder of PEM anchors ("*.crt") from which
// the system's trust list is rebuilt by a refresh after every change.
class RootCertStore : public CertStore
{
public:
    using Refresh = std::function<bool()>;

    static constexpr const char *SystemFolder = "/usr/local/share/ca-certificates";

    // No refresh means the folder is read directly by whoever uses it.
    RootCertStore(const QString &folder, Refresh refresh);

    // The folder in $ZRPRINT_ROOT_STORE when set (no refresh), else the
    // system folder refreshed by update-ca-certificates.
    static std::unique_ptr<RootCertStore> fromEnvironment();
    // Runs update-ca-certificates; true when it succeeded.
    static bool runSystemRefresh();

    QString folder() const { return m_folder; }
    // The file name that add() uses for the certificate.
    static QString fileNameFor(const QByteArray &der);

    bool open() override;
    int lastError() const override { return m_error; }
    bool contains(const QByteArray &der) override;
    DeleteResult deleteFirstWithSubject(const QString &text) override;
    bool add(const QByteArray &der) override;

private:
    QStringList anchorFiles() const;
    void refresh();

    QString m_folder;
    Refresh m_refresh;
    int m_error = 0;
};
