/*
 * Installs the identity's root certificate into the machine root store first and then the NSS
 * store, checking the stop flag between steps. install reads the first PEM certificate and
 * converts it to DER. For each store it looks the certificate up; if it is missing, it removes one
 * older copy by subject text and then adds the new one. findCert, deleteOldCert and installCert
 * each open their own store through openStore, and every outcome ends only in a log line.
 */
#include "cert_manager.h"

#include "local_identity.h"
#include "nss_cert_store.h"
#include "root_cert_store.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSslCertificate>

const QString CertManager::RootStore = QStringLiteral("ROOT");
const QString CertManager::NssStore = QStringLiteral("NSS");

QString CertManager::subjectSearchText()
{
    return QCoreApplication::organizationName() + QStringLiteral(", ZRPrint");
}

namespace {

// True only when a flag is given and set; it logs on each such call, so every caller returns
// straight after it.
bool stopped(const CertManager::StopFlag *stop)
{
    if (!stop || !*stop)
        return false;
    qWarning() << "Shutting down: the rest of the certificate installation is given up.";
    return true;
}

} // namespace

std::unique_ptr<CertStore> CertManager::openStore(const QString &storeName, const StopFlag *stop)
{
    std::unique_ptr<CertStore> store;
    if (storeName == RootStore)
        store = RootCertStore::fromEnvironment(stop);
    else if (storeName == NssStore)
        store = NssCertStore::fromEnvironment(stop);
    // An unknown store name leaves store null, so the log shows error 0.
    if (!store || !store->open()) {
        qCritical().noquote() << "cert open store failed :" << uint(store ? store->lastError() : 0);
        return nullptr;
    }
    return store;
}

void CertManager::install(const StopFlag *stop)
{
    QFile file(LocalIdentity::caCertPath(LocalIdentity::defaultFolder()));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Unable to open the certificate file.";
        return;
    }
    const QByteArray pem = file.readAll();
    file.close();

    // Only the first certificate in the file is used; anything after it is ignored.
    const QList<QSslCertificate> certs = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certs.isEmpty()) {
        qWarning() << "Unable to get the bytes needed.";
        return;
    }
    const QByteArray der = certs.first().toDer();
    if (der.isEmpty()) {
        qWarning() << "Failed to get the certificate data.";
        return;
    }

    for (const QString &storeName : {RootStore, NssStore}) {
        if (stopped(stop))
            return;
        // The root store has already been handled, so a missing tool skips only the NSS store.
        if (storeName == NssStore && !NssCertStore::fromEnvironment()->isAvailable()) {
            qWarning() << "certutil is not installed; browsers' own certificate database is left as it is.";
            continue;
        }
        // The stop flag is checked again after the lookup, so a cut-short search is not taken as
        // an absent certificate.
        const bool found = findCert(der, storeName, stop);
        if (stopped(stop))
            return;
        if (found) {
            qDebug() << "Certificate was already installed.";
            continue;
        }
        qInfo() << "Certificate was not installed";
        // At most one older copy matching the subject text is removed. A failed delete is only
        // logged, and the add still runs.
        deleteOldCert(storeName, subjectSearchText(), stop);
        if (stopped(stop))
            return;
        installCert(der, storeName, stop);
    }
}

bool CertManager::findCert(const QByteArray &der, const QString &storeName, const StopFlag *stop)
{
    std::unique_ptr<CertStore> store = openStore(storeName, stop);
    // A store that fails to open counts as not holding the certificate, so install goes on to
    // delete and add.
    return store && store->contains(der);
}

bool CertManager::installCert(const QByteArray &der, const QString &storeName, const StopFlag *stop)
{
    std::unique_ptr<CertStore> store = openStore(storeName, stop);
    if (!store)
        return false;
    const bool added = store->add(der);
    if (added)
        qInfo() << "Certificate added to store successfully.";
    else
        qWarning() << "Failed to add certificate to store.";
    return added;
}

void CertManager::deleteOldCert(const QString &storeName, const QString &subjectSearch, const StopFlag *stop)
{
    std::unique_ptr<CertStore> store = openStore(storeName, stop);
    // Finding nothing to delete is not a failure; only DeleteResult::Failed is logged.
    if (store && store->deleteFirstWithSubject(subjectSearch) == CertStore::DeleteResult::Failed)
        qWarning() << "Failed to delete cert.";
}
