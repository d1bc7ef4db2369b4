/*
 * Tests Error: the English message, status text and device flag for each code, the default value,
 * copying and assignment, translated texts, and isRetryableNetworkError over raw QNetworkReply
 * error values. Translations come from a small catalogue that lrelease compiles into a temporary
 * folder at run time. ErrorInspector reads Error's held message field directly, so tests can see
 * what a copy actually stores and not only what the accessors return.
 */
#include "error.h"

#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

class ErrorInspector
{
public:
    static QString heldMessage(const Error &error) { return error.m_message; }
};

namespace {

// Expected Chinese texts, also written into the test catalogue so both sides use the same strings.
const QString kInvalidTemplate = QStringLiteral("模板无效");
const QString kUnknown = QStringLiteral("未知错误");
const QString kDownloadFailed = QStringLiteral("下载 %1 失败");

// Compiles a small translation of the "QObject" context with the Qt tools
// and loads it.
bool loadTestTranslation(QTranslator &translator, const QTemporaryDir &folder)
{
    const QString ts = folder.filePath("test.ts");
    const QString qm = folder.filePath("test.qm");
    QFile source(ts);
    if (!source.open(QIODevice::WriteOnly))
        return false;
    // Multi-argument arg() substitutes in one pass: %3 is replaced by a literal "%1", so the
    // source reads "Download %1 failed", and that inserted %1 is not replaced again.
    source.write(QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"zh_CN\">\n"
        "<context><name>QObject</name>\n"
        "<message><source>invalid template</source><translation>%1</translation></message>\n"
        "<message><source>unknown error</source><translation>%2</translation></message>\n"
        "<message><source>Download %3 failed</source><translation>%4</translation></message>\n"
        "</context>\n</TS>\n").arg(kInvalidTemplate, kUnknown, QStringLiteral("%1"), kDownloadFailed).toUtf8());
    source.close();
    QProcess lrelease;
    // lrelease is taken from the Qt binaries path; on failure or after 30 seconds its standard
    // error is logged and false is returned.
    lrelease.start(QLibraryInfo::location(QLibraryInfo::BinariesPath) + "/lrelease", {"-silent", ts, "-qm", qm});
    if (!lrelease.waitForFinished(30000) || lrelease.exitCode() != 0) {
        qWarning() << "lrelease failed:" << lrelease.errorString() << lrelease.readAllStandardError();
        return false;
    }
    return translator.load(qm);
}

} // namespace

class TestError : public QObject
{
    Q_OBJECT

private slots:
    void codeTable_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("device");

        // The last six rows are gaps and out-of-range codes, which must all give "unknown error".
        const QList<QPair<int, const char *>> table = {
            {0, "no error"}, {1, "syntax error"}, {2, "download failure"},
            {3, "unsupported encryption"}, {4, "invalid signature"}, {5, "invalid printer"},
            {6, "duplicated task ID"}, {7, "task queue overflow"}, {8, "invalid json"},
            {9, "invalid command"}, {10, "task not found"}, {11, "document not found"},
            {12, "document ID not exist"}, {13, "content not found"}, {14, "canceled document"},
            {15, "invalid template"}, {16, "template miss page"}, {17, "invalid data"},
            {18, "rendering failure"}, {19, "invalid paper size"}, {20, "insufficient paper size"},
            {21, "print job was restarted"}, {22, "print job blocked"}, {23, "print job error"},
            {24, "print job user intervention"}, {25, "print job delete"},
            {26, "set paper size failure"}, {27, "invalid template ID"},
            {28, "invalid encrypted Data"}, {100, "failed to create image"},
            {101, "failed to save image"}, {150, "Task init failed"},
            {151, "Unsupport preview type"}, {152, "Invalid request ID"},
            {153, "Invalid USB instance, please check the usb connection."},
            {154, "Write USB error, please check the usb connection."},
            {29, "unknown error"}, {99, "unknown error"}, {102, "unknown error"},
            {149, "unknown error"}, {155, "unknown error"}, {-1, "unknown error"},
        };
        const QSet<int> deviceCodes = {21, 22, 23, 24, 153, 154};
        for (const auto &row : table) {
            // Code 0 gives "success", code 14 "canceled", and every other code, unknown ones
            // included, "failed".
            const QString status = row.first == 0 ? "success" : row.first == 14 ? "canceled" : "failed";
            QTest::addRow("%d", row.first) << row.first << QString(row.second) << status
                                           << deviceCodes.contains(row.first);
        }
    }

    void codeTable()
    {
        QFETCH(int, code);
        // Any int is cast, including values with no named enumerator.
        const Error error(static_cast<Error::Code>(code));
        QTEST(error.message(), "message");
        QTEST(error.statusText(), "status");
        QTEST(error.isDeviceError(), "device");
    }

    void defaultIsSuccess()
    {
        const Error error;
        QCOMPARE(error.code(), Error::NoError);
        QCOMPARE(error.message(), QStringLiteral("no error"));
        QCOMPARE(error.statusText(), QStringLiteral("success"));
        QVERIFY(error.detail().isEmpty());
    }

    void copyKeepsCodeAndDetail()
    {
        Error source(Error::InvalidTemplate);
        source.setDetail("line 3: x is not defined");
        const Error copy(source);
        QCOMPARE(copy.code(), Error::InvalidTemplate);
        QCOMPARE(copy.detail(), source.detail());
        QCOMPARE(copy.message(), QStringLiteral("invalid template"));

        Error assigned;
        assigned = source;
        QCOMPARE(assigned.code(), Error::InvalidTemplate);
        QCOMPARE(assigned.detail(), source.detail());

        // setCode changes only the code; the detail from the assignment stays.
        assigned.setCode(Error::InvalidData);
        QCOMPARE(assigned.detail(), source.detail()); // texts untouched by setCode
    }

    // The window's texts are looked up in the "QObject" context each time;
    // message() and detail() stay English for replies and records. A copy
    // holds the text of its code as translated when it is made, never the
    // text its source held.
    void translatedMessagesAndTheCopyRule()
    {
        QTemporaryDir folder;
        QTranslator translator;
        // The catalogue is loaded but not yet installed, so madeBefore is built with no translator
        // active; the checks below show lookup happens at call time.
        QVERIFY(loadTestTranslation(translator, folder));
        Error madeBefore(Error::InvalidTemplate);
        // The argument itself contains %2b%1, and the checks show those placeholders are not
        // expanded a second time.
        madeBefore.setDetail(QT_TRANSLATE_NOOP("QObject", "Download %1 failed"), {"https://x.test/a%2b%1"});
        QVERIFY(QCoreApplication::installTranslator(&translator));

        QCOMPARE(madeBefore.translatedMessage(), kInvalidTemplate);
        QCOMPARE(madeBefore.message(), QStringLiteral("invalid template"));
        QCOMPARE(madeBefore.translatedDetail(), kDownloadFailed.arg("https://x.test/a%2b%1"));
        QCOMPARE(madeBefore.detail(), QStringLiteral("Download https://x.test/a%2b%1 failed"));
        // Code 77 has no entry of its own, so it takes the translated unknown text.
        QCOMPARE(Error(static_cast<Error::Code>(77)).translatedMessage(), kUnknown);
        // The test catalogue has no entry for "invalid data", so it stays English.
        QCOMPARE(Error(Error::InvalidData).translatedMessage(), QStringLiteral("invalid data")); // not translated
        Error source(Error::InvalidTemplate);
        source.setDetail("line 3");
        QCOMPARE(source.translatedDetail(), QStringLiteral("line 3")); // free text stays
        // Made while the translator is active, so this copy holds the translated message text.
        const Error translatedCopy(source);
        QCOMPARE(ErrorInspector::heldMessage(translatedCopy), kInvalidTemplate);
        const Error detailCopy(madeBefore);
        QCOMPARE(detailCopy.translatedDetail(), madeBefore.translatedDetail());

        QVERIFY(QCoreApplication::removeTranslator(&translator));
        // Although the copy holds the Chinese text, translatedMessage gives English once the
        // translator is gone, so it is looked up again from the code.
        QCOMPARE(translatedCopy.translatedMessage(), QStringLiteral("invalid template"));
        // With no translator the translated detail falls back to the English detail.
        QCOMPARE(detailCopy.translatedDetail(), detailCopy.detail());
        // translatedCopy holds the translated text; its copies must not carry it.
        const Error copy(translatedCopy);
        QCOMPARE(ErrorInspector::heldMessage(copy), QStringLiteral("invalid template"));
        QCOMPARE(copy.detail(), QStringLiteral("line 3"));
        Error assigned(Error::SyntaxError);
        assigned = translatedCopy;
        QCOMPARE(ErrorInspector::heldMessage(assigned), QStringLiteral("invalid template"));
        QCOMPARE(assigned.code(), Error::InvalidTemplate);
        QCOMPARE(assigned.detail(), QStringLiteral("line 3"));
        // A newly built Error holds an empty message, so message() derives its text from the code.
        QVERIFY(ErrorInspector::heldMessage(Error(Error::InvalidTemplate)).isEmpty());
    }

    void retryableNetworkErrors()
    {
        const QSet<int> retryable = {3, 4, 7, 8, 11, 99, 401, 403, 499};
        // Neighbouring unlisted values are included to check that only the listed ones count as
        // retryable.
        for (int value : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 99, 100, 201, 299, 401, 402, 403, 499}) {
            QCOMPARE(isRetryableNetworkError(static_cast<QNetworkReply::NetworkError>(value)),
                     retryable.contains(value));
        }
    }
};

QTEST_GUILESS_MAIN(TestError)
#include "tst_error.moc"
