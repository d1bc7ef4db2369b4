#include "services_config.h"
#include "url_redaction.h"

#include <QDir>
#include <QFileInfo>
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
        QTest::newRow("data URL") << "data:image/svg+xml,%3Csvg%3E?a=1" << "data:image/svg+xml,<13 characters>";
        QTest::newRow("data URL without comma") << "data:abc" << "data:,<3 characters>";
        QTest::newRow("empty") << "" << "";
    }

    void redacts()
    {
        QFETCH(QString, url);
        QFETCH(QString, logged);
        QCOMPARE(redactedUrl(url), logged);
        QCOMPARE(redactedUrl(QUrl(url)), logged);
    }

    // The hosts named in zr_services.ini stay out of the log.
    void serviceHosts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("logged");
        QTest::newRow("content host with port")
            << "https://127.0.0.1:8443/printer/errorInfo.json?sign=1"
            << "https://<content host>:8443/printer/errorInfo.json?sign=***";
        QTest::newRow("managed host, any case") << "http://CDN.Example/f.ttf" << "http://<cdn host>/f.ttf";
        QTest::newRow("host in the path") << "https://h.example/via/support.example/x"
                                          << "https://h.example/via/<support host>/x";
        QTest::newRow("other host") << "https://h.example/a" << "https://h.example/a";
        QTest::newRow("not a URL Qt takes") << "http://[gateway.example/x" << "http://[<gateway host>/x";
    }

    void serviceHosts()
    {
        QFETCH(QString, url);
        QFETCH(QString, logged);
        const QString path = ServicesConfig::filePath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[content]\nhost=127.0.0.1:8443\n[support]\nhost=support.example\ntreeId=11\n"
                   "[hosts]\ncdn=cdn.example\ngateway=gateway.example\n");
        file.close();
        QCOMPARE(redactedUrl(url), logged);
        if (QUrl(url).isValid())
            QCOMPARE(redactedUrl(QUrl(url)), logged);
        QVERIFY(QFile::remove(path));
    }
};

QTEST_GUILESS_MAIN(TestUrlRedaction)
#include "tst_url_redaction.moc"
