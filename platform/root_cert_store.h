#pragma once

#include "cert_store.h"
#include "tool_process.h"

#include <functional>
#include <memory>

// The machine's trusted roots: a folder of PEM anchors ("*.crt") from which
// the system's trust list is rebuilt by a refresh after every change. The
// folder is shared with the administrator: only files this store wrote
// (named by fileNameFor) are ever deleted.
class RootCertStore : public CertStore
{
public:
    using Refresh = std::function<bool()>;

    static constexpr const char *SystemFolder = "/usr/local/share/ca-certificates";

    // No refresh means the folder is read directly by whoever uses it.
    RootCertStore(const QString &folder, Refresh refresh);

    // The folder in $ZRPRINT_ROOT_STORE when set (no refresh), else the
    // system folder refreshed by update-ca-certificates, which is stopped
    // when *stop turns true.
    static std::unique_ptr<RootCertStore> fromEnvironment(const ToolProcess::StopFlag *stop = nullptr);
    // Runs update-ca-certificates; true when it succeeded.
    static bool runSystemRefresh(const ToolProcess::StopFlag *stop = nullptr);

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
    QStringList ownFiles() const;
    void refresh();

    QString m_folder;
    Refresh m_refresh;
    int m_error = 0;
};
