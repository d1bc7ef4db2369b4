#pragma once

#include "cert_store.h"
#include "tool_process.h"

#include <QStringList>

#include <memory>

// A user's NSS certificate database, which browsers read, changed through
// the certutil tool. Our roots go in as "ZRPrint root <fingerprint>",
// trusted to issue server certificates; only those are ever deleted.
class NssCertStore : public CertStore
{
public:
    // A running certutil is stopped when *stop turns true.
    NssCertStore(const QString &databaseFolder, const QString &certutilPath,
                 const ToolProcess::StopFlag *stop = nullptr);

    // The folder in $ZRPRINT_NSS_DB when set, else ~/.pki/nssdb; certutil
    // as found on the search path.
    static std::unique_ptr<NssCertStore> fromEnvironment(const ToolProcess::StopFlag *stop = nullptr);

    QString databaseFolder() const { return m_folder; }
    // Whether certutil can be run at all.
    bool isAvailable() const;
    static QString nicknameFor(const QByteArray &der);

    // Opening makes a missing database, with an empty password.
    bool open() override;
    int lastError() const override { return m_error; }
    bool contains(const QByteArray &der) override;
    DeleteResult deleteFirstWithSubject(const QString &text) override;
    bool add(const QByteArray &der) override;

    QStringList nicknames();
    // The certificates filed under the nickname, as DER.
    QList<QByteArray> certificates(const QString &nickname);

private:
    // Exit code of certutil with the arguments, stdin fed from input; -1 when
    // it cannot be run.
    int run(const QStringList &arguments, const QByteArray &input = QByteArray(),
            QByteArray *output = nullptr);
    QString database() const;

    QString m_folder;
    QString m_certutil;
    const ToolProcess::StopFlag *m_stop = nullptr;
    int m_error = 0;
};
