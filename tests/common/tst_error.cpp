#include "error.h"

#include <QtTest>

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
            const QString status = row.first == 0 ? "success" : row.first == 14 ? "canceled" : "failed";
            QTest::addRow("%d", row.first) << row.first << QString(row.second) << status
                                           << deviceCodes.contains(row.first);
        }
    }

    void codeTable()
    {
        QFETCH(int, code);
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

        assigned.setCode(Error::InvalidData);
        QCOMPARE(assigned.detail(), source.detail()); // texts untouched by setCode
    }

    void retryableNetworkErrors()
    {
        const QSet<int> retryable = {3, 4, 7, 8, 11, 99, 401, 403, 499};
        for (int value : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 99, 100, 201, 299, 401, 402, 403, 499}) {
            QCOMPARE(isRetryableNetworkError(static_cast<QNetworkReply::NetworkError>(value)),
                     retryable.contains(value));
        }
    }
};

QTEST_GUILESS_MAIN(TestError)
#include "tst_error.moc"
