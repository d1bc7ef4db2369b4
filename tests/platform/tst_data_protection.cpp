/*
 * Checks DataProtection, which seals strings with a key held in a file at the path it is given,
 * and opens them again. The key file is made on the first protect, is 32 bytes, and only its owner
 * may read or write it. An unsafe key file, a damaged value or an unusable folder makes protect or
 * unprotect give an empty optional rather than clear text. Values that are not in the sealed form
 * pass through unprotect unchanged. Each test uses its own TempProgramFolder, so each one starts
 * without a key.
 */
#include "data_protection.h"
#include "temp_program_folder.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

class TestDataProtection : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("s3cret");
        QTest::newRow("unicode") << QStringLiteral("密码 ü %/\\=,");
        QTest::newRow("long") << QString(2000, QLatin1Char('x'));
    }

    void roundTrip()
    {
        QFETCH(QString, secret);
        TempProgramFolder folder;
        const DataProtection protection(folder.filePath("zr_print.key"));
        const std::optional<QString> first = protection.protect(secret);
        const std::optional<QString> second = protection.protect(secret);
        QVERIFY(first && second);
        QVERIFY(DataProtection::isProtected(*first));
        QVERIFY(*first != *second); // a fresh nonce each time
        if (!secret.isEmpty())
            QVERIFY(!first->contains(secret));
        QCOMPARE(protection.unprotect(*first), std::optional<QString>(secret));
        // A second object over the same file opens the value, so the key lives in the file and not
        // in the object.
        QCOMPARE(DataProtection(folder.filePath("zr_print.key")).unprotect(*second),
                 std::optional<QString>(secret));
    }

    void keyFileIsPrivate()
    {
        TempProgramFolder folder;
        const QString keyPath = folder.filePath("zr_print.key");
        QVERIFY(DataProtection(keyPath).protect("x"));
        QFile key(keyPath);
        QCOMPARE(key.size(), qint64(32));
        // QFile also reports User bits for the current user; with those masked out, exactly owner
        // read and write must remain.
        QCOMPARE(key.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        // Only the key is in the folder: nothing made while writing it is left beside it.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"zr_print.key"});
    }

    // A key file of another user, or one others may read or write, may be
    // planted or copied: it neither opens nor seals a secret until it is
    // sound again.
    void unsafeKeyFileIsRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::newRow("readable by others (0644)") << 0644 << false;
        QTest::newRow("writable by the group (0620)") << 0620 << false;
        QTest::newRow("another owner") << 0600 << true;
    }

    void unsafeKeyFileIsRefused()
    {
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        TempProgramFolder folder;
        const DataProtection protection(folder.filePath("zr_print.key"));
        // Sealed while the key file is still sound, to be opened again once it is put right.
        const QString sealed = *protection.protect("s3cret");
        const QByteArray key = QFile::encodeName(protection.keyFilePath());
        if (otherOwner) {
            if (geteuid() != 0)
                QSKIP("Only root can give the key file another owner");
            // Gives the key file ids other than the test's own.
            QCOMPARE(chown(key.constData(), 65534, 65534), 0);
        }
        QCOMPARE(chmod(key.constData(), mode_t(mode)), 0);

        // QtTest fails the test if this warning is not given, so each refusal must be logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("zr_print.key is not used"));
        QCOMPARE(protection.unprotect(sealed), std::optional<QString>());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("zr_print.key is not used"));
        QCOMPARE(protection.protect("new"), std::optional<QString>());

        // With owner and mode put back, the same object opens the value again, so soundness is
        // checked on each use.
        QCOMPARE(chown(key.constData(), geteuid(), getegid()), 0);
        QCOMPARE(chmod(key.constData(), 0600), 0);
        QCOMPARE(protection.unprotect(sealed), std::optional<QString>("s3cret"));
    }

    void clearTextOfOlderVersionsPassesThrough()
    {
        TempProgramFolder folder;
        const DataProtection protection(folder.filePath("zr_print.key"));
        QCOMPARE(protection.unprotect("plain"), std::optional<QString>("plain"));
        QCOMPARE(protection.unprotect(QString()), std::optional<QString>(QString()));
        // Passing a value through does not create a key file.
        QVERIFY(!QFile::exists(protection.keyFilePath()));
    }

    void damagedValuesDoNotOpen()
    {
        TempProgramFolder folder;
        const DataProtection protection(folder.filePath("zr_print.key"));
        const QString good = *protection.protect("s3cret");
        QString flipped = good;
        const int last = flipped.size() - 5;
        // A character near the end swapped between A and B: the body changes but still decodes as
        // base64.
        flipped[last] = flipped[last] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');

        // Besides the flipped value: the tail cut off, only the first 12 characters, and a body
        // that is not base64.
        for (const QString &bad : {flipped, good.left(good.size() - 8), good.left(12),
                                   QStringLiteral("{AES-GCM}not base64!")}) {
            // Each bad value may fail with its own warning, so any message is accepted.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(".*"));
            QCOMPARE(protection.unprotect(bad), std::optional<QString>());
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is missing"));
        // A missing key file is not made afresh for opening, so the value stays sealed.
        QCOMPARE(DataProtection(folder.filePath("other.key")).unprotect(good), std::optional<QString>());
    }

    void unusableKeyFolderFailsWithoutClearText()
    {
        TempProgramFolder folder;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be created"));
        // The key's folder is not created, and protect gives no value rather than the unsealed
        // secret.
        QCOMPARE(DataProtection(folder.filePath("missing/zr_print.key")).protect("s3cret"),
                 std::optional<QString>());
    }

    // Two programs storing their first secret at once must end up with one key.
    void concurrentFirstUseSharesOneKey()
    {
        TempProgramFolder folder;
        const QString keyPath = folder.filePath("zr_print.key");
        std::vector<QString> results(8);
        std::vector<std::unique_ptr<QThread>> threads;
        for (size_t i = 0; i < results.size(); ++i) {
            threads.emplace_back(QThread::create([&, i] {
                // A failed protect leaves an empty string, which unprotects to an empty string and
                // so fails the compare with the number i.
                results[i] = DataProtection(keyPath).protect(QString::number(i)).value_or(QString());
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            QVERIFY(thread->wait(10000));
        const DataProtection protection(keyPath);
        for (size_t i = 0; i < results.size(); ++i)
            QCOMPARE(protection.unprotect(results[i]), std::optional<QString>(QString::number(i)));
        // Eight first uses leave one key file and nothing else.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"zr_print.key"});
    }
};

QTEST_GUILESS_MAIN(TestDataProtection)
#include "tst_data_protection.moc"
