#include "url_redaction.h"

#include <QtTest>

class TestUrlRedaction : public QObject
{
    Q_OBJECT

private slots:
    void redacts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("logged");

        QTest::newRow("nothing secret") << "https://h.example/a/b?id=1&x=y#frag"
                                        << "https://h.example/a/b?id=1&x=y#frag";
        QTest::newRow("access code and signature")
            << "https://h.example/t.json?template_id=12&encrypted=1&encryptionCode=ab12cd"
               "&sign=0A1B&timestamp=5"
            << "https://h.example/t.json?template_id=12&encrypted=1&encryptionCode=***&sign=***&timestamp=5";
        QTest::newRow("keys any case, short signature")
            << "http://10.0.0.1/123456/sign_d?host=a.example&t=99&s=ffee&PassWord=x&Sign="
            << "http://10.0.0.1/123456/sign_d?host=a.example&t=99&s=***&PassWord=***&Sign=***";
        QTest::newRow("encoded key") << "http://h.example/?si%67n=1&token" << "http://h.example/?sign=***&token=***";
        QTest::newRow("password in user info") << "ftp://user:hunter2@h.example:21/f"
                                               << "ftp://user:***@h.example:21/f";
        QTest::newRow("empty") << "" << "";
    }

    void redacts()
    {
        QFETCH(QString, url);
        QFETCH(QString, logged);
        QCOMPARE(redactedUrl(url), logged);
        QCOMPARE(redactedUrl(QUrl(url)), logged);
    }
};

QTEST_GUILESS_MAIN(TestUrlRedaction)
#include "tst_url_redaction.moc"
