/*
 * Tests how CertManager installs the local root certificate into two stores, a folder of .crt
 * files (RootCertStore) and an NSS database handled through the certutil program (NssCertStore).
 * init gives each case empty store folders, points ZRPRINT_ROOT_STORE and ZRPRINT_NSS_DB at them
 * and makes a new identity in the default folder, so currentRoot differs from case to case. Older
 * roots of the same subject come from extra identities in numbered folders under m_oldRoots. Cases
 * run CertManager::install and then check the stores with findCert, storeSize and captured log
 * lines; the last two cases call RootCertStore and CertStore::subjectText directly.
 */
#include "cert_manager.h"
#include "local_identity.h"
#include "log_capture.h"
#include "nss_cert_store.h"
#include "root_cert_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

namespace {

const QString Organisation = QStringLiteral("example.org");

// Reads the identity's CA file as PEM and returns its DER bytes; an unreadable file gives an empty
// array.
QByteArray rootOf(const QString &folder)
{
    QFile file(LocalIdentity::caCertPath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QSslCertificate(file.readAll(), QSsl::Pem).toDer();
}

// Counts lines that contain the text anywhere, not exact matches.
int countOf(const QStringList &lines, const QString &text)
{
    return int(std::count_if(lines.begin(), lines.end(), [&text](const QString &line) { return line.contains(text); }));
}

} // namespace

class TestCertManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_stores;
    QTemporaryDir m_oldRoots;
    // Numbers the folders under m_oldRoots, so each older root gets a folder of its own: 1, 2 and
    // so on.
    int m_oldRootCount = 0;

    QString rootFolder() const { return m_stores.filePath(QStringLiteral("root")); }
    QString nssFolder() const { return m_stores.filePath(QStringLiteral("nss")); }
    // Read again on each call, so it is always the identity init made for the running case.
    QByteArray currentRoot() const { return rootOf(LocalIdentity::defaultFolder()); }

    // Another root of the same subject, as an earlier installation made it.
    QByteArray olderRoot()
    {
        // A new identity in an empty folder; callers check it differs from the current root.
        const QString folder = m_oldRoots.filePath(QString::number(++m_oldRootCount));
        if (!LocalIdentity::ensure(folder, Organisation))
            return QByteArray();
        return rootOf(folder);
    }

    // How many certificates the store holds.
    int storeSize(const QString &storeName) const
    {
        // The root store is counted by .crt files, foreign ones included.
        if (storeName == CertManager::RootStore)
            return QDir(rootFolder()).entryList({QStringLiteral("*.crt")}, QDir::Files).size();
        NssCertStore nss(nssFolder(), QStandardPaths::findExecutable(QStringLiteral("certutil")));
        // A nickname lists every certificate of its subject.
        QSet<QByteArray> certs;
        for (const QString &nickname : nss.nicknames()) {
            for (const QByteArray &der : nss.certificates(nickname))
                certs.insert(der);
        }
        return certs.size();
    }

    void writeCaFile(const QByteArray &content)
    {
        // QVERIFY returns only from this helper; on failure the case goes on but is still marked
        // failed.
        QFile file(LocalIdentity::caCertPath(LocalIdentity::defaultFolder()));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        // Every NSS check needs certutil; without it no case runs.
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("certutil")).isEmpty());
        QCoreApplication::setOrganizationName(Organisation);
        QVERIFY(m_stores.isValid() && m_oldRoots.isValid());
    }

    // Fresh stores and a fresh identity for each case; the NSS database does
    // not exist yet and is made on first use.
    void init()
    {
        // The root folder is made again but the NSS folder is not, so cases can tell whether any
        // code created it.
        QDir(rootFolder()).removeRecursively();
        QDir(nssFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(rootFolder()));
        qputenv("ZRPRINT_ROOT_STORE", QFile::encodeName(rootFolder()));
        qputenv("ZRPRINT_NSS_DB", QFile::encodeName(nssFolder()));
        // Removed before ensure, so a new root is made rather than the last case's reused.
        QDir(LocalIdentity::defaultFolder()).removeRecursively();
        QVERIFY(LocalIdentity::ensure(LocalIdentity::defaultFolder(), Organisation));
    }

    void installsOnceThenLeavesTheStoresAlone()
    {
        LogCapture log;
        // The first install adds to both stores: two "added" lines.
        CertManager::install();
        QStringList lines = log.take();
        QCOMPARE(countOf(lines, QStringLiteral("Certificate added to store successfully.")), 2);
        QVERIFY(CertManager::findCert(currentRoot(), CertManager::RootStore));
        QVERIFY(CertManager::findCert(currentRoot(), CertManager::NssStore));
        // The root store names its file by fileNameFor.
        QVERIFY(QFile::exists(rootFolder() + QLatin1Char('/') + RootCertStore::fileNameFor(currentRoot())));
        NssCertStore nss(nssFolder(), QStandardPaths::findExecutable(QStringLiteral("certutil")));
        // Exactly one nickname, the one nicknameFor derives from the root.
        QCOMPARE(nss.nicknames(), QStringList{NssCertStore::nicknameFor(currentRoot())});
        log.take();

        // A second install finds the root in both stores, adds nothing and reports no failure;
        // each store still holds one certificate.
        CertManager::install();
        lines = log.take();
        QCOMPARE(countOf(lines, QStringLiteral("Certificate was already installed.")), 2);
        QCOMPARE(countOf(lines, QStringLiteral("Certificate was not installed")), 0);
        QCOMPARE(storeSize(CertManager::RootStore), 1);
        QCOMPARE(storeSize(CertManager::NssStore), 1);
    }

    void olderRootIsReplacedInOneRun_data()
    {
        QTest::addColumn<QString>("store");
        QTest::newRow("root anchors") << CertManager::RootStore;
        QTest::newRow("nss") << CertManager::NssStore;
    }
    void olderRootIsReplacedInOneRun()
    {
        QFETCH(QString, store);
        const QByteArray old = olderRoot();
        QVERIFY(!old.isEmpty() && old != currentRoot());
        // The older root is put in directly, as an earlier install would have left it.
        QVERIFY(CertManager::installCert(old, store));

        // One run both removes the older root and adds the current one, leaving one certificate.
        CertManager::install();
        QVERIFY(!CertManager::findCert(old, store));
        QVERIFY(CertManager::findCert(currentRoot(), store));
        QCOMPARE(storeSize(store), 1);
    }

    // An administrator's certificate of the same subject, filed under a name
    // of their own, is not ours to delete; our older root is.
    void foreignCertificateOfOurSubjectStays_data() { olderRootIsReplacedInOneRun_data(); }
    void foreignCertificateOfOurSubjectStays()
    {
        QFETCH(QString, store);
        // Both are roots of our subject; only the second is installed under our own naming.
        const QByteArray foreign = olderRoot();
        const QByteArray old = olderRoot();
        QVERIFY(!foreign.isEmpty() && !old.isEmpty());
        // A name fileNameFor does not make, so the code must not count the file as its own.
        const QString foreignFile = rootFolder() + QStringLiteral("/admin-local-root.crt");
        if (store == CertManager::RootStore) {
            QFile file(foreignFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QSslCertificate(foreign, QSsl::Der).toPem());
        } else {
            NssCertStore nss(nssFolder(), QStandardPaths::findExecutable(QStringLiteral("certutil")));
            // Opened first so the database exists before certutil adds to it.
            QVERIFY(nss.open());
            QProcess certutil;
            // certutil -A reads the certificate from standard input into the sql: database, under
            // an admin's nickname, trusted as a CA for SSL (C,,).
            certutil.start(QStringLiteral("certutil"), {QStringLiteral("-A"), QStringLiteral("-d"),
                                                       QStringLiteral("sql:") + nssFolder(), QStringLiteral("-n"),
                                                       QStringLiteral("Admin local root"), QStringLiteral("-t"),
                                                       QStringLiteral("C,,")});
            certutil.write(foreign);
            certutil.closeWriteChannel();
            QVERIFY(certutil.waitForFinished(30000) && certutil.exitCode() == 0);
        }
        QVERIFY(CertManager::installCert(old, store));

        CertManager::install();
        QVERIFY(CertManager::findCert(foreign, store));
        QVERIFY(!CertManager::findCert(old, store));
        QVERIFY(CertManager::findCert(currentRoot(), store));
        if (store == CertManager::RootStore)
            QVERIFY(QFile::exists(foreignFile));
        // Two: the foreign certificate and the current root.
        QCOMPARE(storeSize(store), 2);
    }

    void ofTwoOlderRootsOneGoes_data() { olderRootIsReplacedInOneRun_data(); }
    void ofTwoOlderRootsOneGoes()
    {
        QFETCH(QString, store);
        const QByteArray first = olderRoot();
        const QByteArray second = olderRoot();
        QVERIFY(CertManager::installCert(first, store));
        // Two older roots of the same subject, both under our naming.
        QVERIFY(CertManager::installCert(second, store));
        QCOMPARE(storeSize(store), 2);

        CertManager::install();
        QVERIFY(CertManager::findCert(currentRoot(), store));
        // Still two: the current root was added and one older root removed; the != shows that
        // exactly one of the two is left.
        QCOMPARE(storeSize(store), 2);
        QVERIFY(CertManager::findCert(first, store) != CertManager::findCert(second, store));

        // Later starts find the new root and delete nothing more.
        CertManager::install();
        QCOMPARE(storeSize(store), 2);
    }

    void unusableCertificateFileTouchesNoStore_data()
    {
        QTest::addColumn<QByteArray>("content");
        // An empty file, text that is not PEM, and PEM whose body does not decode into a
        // certificate.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not pem") << QByteArray("just some text\n");
        QTest::newRow("damaged pem") << QByteArray("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    }
    void unusableCertificateFileTouchesNoStore()
    {
        QFETCH(QByteArray, content);
        writeCaFile(content);
        // Neither store exists: any access would log or make one.
        QDir(rootFolder()).removeRecursively();
        LogCapture log;
        CertManager::install();
        // The bad file is detected before any store is opened: no open failure is logged and no
        // NSS folder appears.
        QVERIFY(log.contains(QStringLiteral("Unable to get the bytes needed.")));
        QVERIFY(!log.contains(QStringLiteral("cert open store failed")));
        QVERIFY(!QFileInfo::exists(nssFolder()));
    }

    void unwritableRootFolderStillServesNss()
    {
        QFile blocker(m_stores.filePath(QStringLiteral("a-file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Even root cannot make a folder below a plain file.
        qputenv("ZRPRINT_ROOT_STORE", QFile::encodeName(blocker.fileName() + QStringLiteral("/roots")));
        LogCapture log;
        CertManager::install();
        QVERIFY(log.contains(QStringLiteral("cert open store failed : %1").arg(ENOTDIR)));
        // A failed root store does not keep the root out of NSS.
        QVERIFY(CertManager::findCert(currentRoot(), CertManager::NssStore));
    }

    void missingCertutilWarnsOnceAndServesTheRoots()
    {
        const QByteArray path = qgetenv("PATH");
        // A folder with no certutil in it, so certutil is not found.
        qputenv("PATH", QFile::encodeName(m_oldRoots.path()));
        LogCapture log;
        CertManager::install();
        // Restored before the checks, so a failed check cannot leave PATH changed.
        qputenv("PATH", path);
        // The missing program is reported once per run, not once per step.
        QCOMPARE(countOf(log.lines(), QStringLiteral("certutil is not installed")), 1);
        QVERIFY(!log.contains(QStringLiteral("cert open store failed")));
        QVERIFY(CertManager::findCert(currentRoot(), CertManager::RootStore));
        // The NSS database is never created when certutil is missing.
        QVERIFY(!QFileInfo::exists(nssFolder()));
    }

    void rootStoreRefreshesAfterEachChangeOnly()
    {
        int refreshes = 0;
        // Counts calls to the refresh callback; returning true lets each change go through.
        RootCertStore store(rootFolder(), [&refreshes] {
            ++refreshes;
            return true;
        });
        QVERIFY(store.open());
        QVERIFY(store.add(currentRoot()));
        // Adding refreshes once; a lookup with contains does not.
        QCOMPARE(refreshes, 1);
        QVERIFY(store.contains(currentRoot()));
        QCOMPARE(refreshes, 1);
        QFile file(rootFolder() + QLatin1Char('/') + RootCertStore::fileNameFor(currentRoot()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Files are stored as PEM.
        QVERIFY(file.readAll().startsWith("-----BEGIN CERTIFICATE-----"));

        // "EXAMPLE.ORG, zrprint" differs in case from the subject "ZRPrint Local Root,
        // example.org, ZRPrint", yet deletes it, so the subject search ignores case.
        QCOMPARE(store.deleteFirstWithSubject(Organisation.toUpper() + QStringLiteral(", zrprint")),
                 CertStore::DeleteResult::Deleted);
        QCOMPARE(refreshes, 2);
        // Nothing is left to delete: NotFound, and no refresh.
        QCOMPARE(store.deleteFirstWithSubject(CertManager::subjectSearchText()), CertStore::DeleteResult::NotFound);
        QCOMPARE(refreshes, 2);
        QVERIFY(!store.contains(currentRoot()));
    }

    void subjectTextJoinsValuesInOrder()
    {
        // Subject values are joined with ", " in order; the search text is its tail, and bytes
        // that are not a certificate give an empty string.
        QCOMPARE(CertStore::subjectText(currentRoot()), QStringLiteral("ZRPrint Local Root, example.org, ZRPrint"));
        QVERIFY(CertStore::subjectText(currentRoot()).endsWith(CertManager::subjectSearchText()));
        QCOMPARE(CertStore::subjectText("not a certificate"), QString());
    }
};

// A QCoreApplication is enough for these checks.
QTEST_GUILESS_MAIN(TestCertManager)
#include "tst_cert_manager.moc"
