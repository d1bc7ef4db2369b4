/*
 * Checks that OptionsDialog shows defaults for an empty ini, shows stored values, and on OK maps
 * radio buttons, combo indexes, line edits and spin boxes to settings keys, while Cancel writes
 * nothing. init removes every key and verifies the store is empty, so each test starts clean. Data
 * rows use 'Group/key=value' strings for what is stored beforehand and expected afterwards. They
 * also use 'objectName=value' strings that edit() applies to widgets in order, so a later edit can
 * override an earlier one. All access goes through the single store held by
 * Configuration::instance().
 */
#include "configuration.h"
#include "find_child.h"
#include "options_dialog.h"
#include "proxy_config.h"
#include "settings_store.h"
#include "temp_program_folder.h"
#include "test_pictures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QValidator>
#include <QtTest>

namespace {

SettingsStore *settings()
{
    // The tests expect the dialog to read from this same store when it is constructed, so values
    // written here must appear in a new dialog.
    return Configuration::instance()->settings();
}

// "Group/key=value" entries written to the ini.
void store(const QStringList &entries)
{
    for (const QString &entry : entries) {
        // Splits at the first '=': "Proxy/type=3" gives key "Proxy/type" and value "3", and a
        // value may itself contain '='.
        const int split = entry.indexOf(QLatin1Char('='));
        settings()->setValue(entry.left(split), entry.mid(split + 1));
    }
}

// "objectName=value" edits in order: buttons take true/false, line edits
// text, combo boxes an index, spin boxes a number.
void edit(QWidget *dialog, const QStringList &edits)
{
    for (const QString &entry : edits) {
        const int split = entry.indexOf(QLatin1Char('='));
        const QString name = entry.left(split);
        const QString value = entry.mid(split + 1);
        // findChild searches all descendants by object name. A missing name records a failure with
        // that name and returns from edit, skipping the remaining entries.
        QWidget *widget = dialog->findChild<QWidget *>(name);
        QVERIFY2(widget, qPrintable(name));
        // QAbstractButton is tried first, so radio buttons and check boxes both take
        // 'true'/'false', and any other text counts as false. Widgets of other types are left
        // untouched.
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            button->setChecked(value == QLatin1String("true"));
        else if (auto *line = qobject_cast<QLineEdit *>(widget))
            line->setText(value);
        else if (auto *combo = qobject_cast<QComboBox *>(widget))
            combo->setCurrentIndex(value.toInt());
        else if (auto *spin = qobject_cast<QSpinBox *>(widget))
            spin->setValue(value.toInt());
    }
}

} // namespace

class TestOptionsDialog : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

private slots:
    void init()
    {
        // The test then demands that allKeys is empty, so no value leaks between tests.
        settings()->remove(QString());
        QVERIFY(settings()->allKeys().isEmpty());
    }

    void emptyIniOpensOnDefaults()
    {
        OptionsDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Preferences"));
        // A fixed size, the stay-on-top flag and the missing context-help button are part of the
        // expected defaults.
        QCOMPARE(dialog.size(), QSize(422, 372));
        QVERIFY(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(child<QTabWidget>(&dialog, "option")->currentIndex(), 0);

        QVERIFY(child<QRadioButton>(&dialog, "radioNoProxy")->isChecked());
        QCOMPARE(child<QComboBox>(&dialog, "cbProxyType")->currentText(), QStringLiteral("HTTP connect"));
        QCOMPARE(child<QLineEdit>(&dialog, "leProxyHost")->text(), QStringLiteral("localhost"));
        QCOMPARE(child<QLineEdit>(&dialog, "leProxyPort")->text(), QStringLiteral("3128"));
        // With no proxy selected, every proxy field starts disabled, including the account fields,
        // while still holding the default type, host and port.
        for (const char *name : {"cbProxyType", "leProxyHost", "leProxyPort", "cbAuthRequired", "leProxyUser",
                                 "leProxyPassword"})
            QVERIFY2(!child<QWidget>(&dialog, name)->isEnabled(), name);
        QVERIFY(!child<QCheckBox>(&dialog, "cbAuthRequired")->isChecked());
        QVERIFY(child<QLineEdit>(&dialog, "leProxyUser")->text().isEmpty());
        QVERIFY(child<QLineEdit>(&dialog, "leProxyPassword")->text().isEmpty());
        QCOMPARE(child<QLineEdit>(&dialog, "leProxyPassword")->echoMode(), QLineEdit::Password);

        QVERIFY(child<QRadioButton>(&dialog, "preferNetwork")->isChecked());
        QVERIFY(child<QRadioButton>(&dialog, "radioButtonAuto")->isChecked());
        QVERIFY(!child<QRadioButton>(&dialog, "useHttpDns")->isChecked());
        QVERIFY(child<QCheckBox>(&dialog, "suspendQueueOnFailure")->isChecked());
        QVERIFY(!child<QCheckBox>(&dialog, "suspendFontCheckCheckBox")->isChecked());
        QVERIFY(child<QCheckBox>(&dialog, "isMultithread")->isChecked());
        QVERIFY(!child<QCheckBox>(&dialog, "debugLog")->isChecked());
        QVERIFY(!child<QCheckBox>(&dialog, "optimizedModel")->isChecked());
        QCOMPARE(child<QSpinBox>(&dialog, "spinBoxMaxTaskNumber")->value(), 500);
        QCOMPARE(child<QSpinBox>(&dialog, "maxLogDateSpinBox")->value(), 7);

        int position = 0;
        QString text = QStringLiteral("192.168.1.10");
        QCOMPARE(child<QLineEdit>(&dialog, "leProxyHost")->validator()->validate(text, position),
                 QValidator::Acceptable);
        text = QStringLiteral("proxy.example");
        QCOMPARE(child<QLineEdit>(&dialog, "leProxyHost")->validator()->validate(text, position), QValidator::Invalid);
        text = QStringLiteral("123456");
        QCOMPARE(child<QLineEdit>(&dialog, "leProxyPort")->validator()->validate(text, position), QValidator::Invalid);

        auto *tabs = child<QTabWidget>(&dialog, "option");
        const QStringList pages = {"general", "proxy", "advanced"};
        // Saves one picture per tab, named from pages by index; pages.value gives an empty suffix
        // for any tab past the third.
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            QVERIFY(TestPictures::saveWidget(&dialog, QStringLiteral("options_dialog_") + pages.value(tab)));
        }
    }

    void okStoresTheChoice_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<QStringList>("expected");

        // cacheLoadControl stores 0 to 3 for alwaysNetwork, preferNetwork, preferCache and
        // alwaysCache. Stored values outside that range, such as 7 or -1, show as preferNetwork
        // and are written back as 1 on an unedited OK.
        QTest::newRow("no cache") << QStringList() << QStringList{"alwaysNetwork=true"}
                                  << QStringList{"General/cacheLoadControl=0"};
        QTest::newRow("prefer network") << QStringList{"General/cacheLoadControl=2"}
                                        << QStringList{"preferNetwork=true"}
                                        << QStringList{"General/cacheLoadControl=1"};
        QTest::newRow("prefer cache") << QStringList() << QStringList{"preferCache=true"}
                                      << QStringList{"General/cacheLoadControl=2"};
        QTest::newRow("always cache") << QStringList() << QStringList{"alwaysCache=true"}
                                      << QStringList{"General/cacheLoadControl=3"};
        QTest::newRow("cache 7 reads as prefer network") << QStringList{"General/cacheLoadControl=7"}
                                                         << QStringList() << QStringList{"General/cacheLoadControl=1"};
        QTest::newRow("cache -1 reads as prefer network") << QStringList{"General/cacheLoadControl=-1"}
                                                          << QStringList() << QStringList{"General/cacheLoadControl=1"};
        // sslSocketPeerVerifyMode: radioButtonVerifyNode stores 0 and radioButtonAuto stores 3. A
        // stored 1 becomes 3 when auto is picked, and a stored 2 shows as auto and is rewritten as
        // 3.
        QTest::newRow("verify none") << QStringList() << QStringList{"radioButtonVerifyNode=true"}
                                     << QStringList{"General/sslSocketPeerVerifyMode=0"};
        QTest::newRow("auto over 1") << QStringList{"General/sslSocketPeerVerifyMode=1"}
                                     << QStringList{"radioButtonAuto=true"}
                                     << QStringList{"General/sslSocketPeerVerifyMode=3"};
        QTest::newRow("stored 2 reads as auto") << QStringList{"General/sslSocketPeerVerifyMode=2"} << QStringList()
                                                << QStringList{"General/sslSocketPeerVerifyMode=3"};
        QTest::newRow("http dns") << QStringList() << QStringList{"useHttpDns=true"}
                                  << QStringList{"General/enableHttpdns=true"};
        // Proxy/type follows the chosen button: no proxy 2, system 0, custom at combo index 2
        // gives 1 and at index 1 gives 4. Host and port are written even when the proxy is off.
        QTest::newRow("disable proxy keeps host and port")
            << QStringList{"Proxy/type=3"} << QStringList{"radioNoProxy=true", "leProxyHost=10.0.0.1", "leProxyPort=8080"}
            << QStringList{"Proxy/type=2", "Proxy/host=10.0.0.1", "Proxy/port=8080"};
        QTest::newRow("system proxy") << QStringList() << QStringList{"radioSystemProxy=true"}
                                      << QStringList{"Proxy/type=0", "Proxy/host=localhost", "Proxy/port=3128"};
        QTest::newRow("custom socks 5")
            << QStringList() << QStringList{"radioCustomProxy=true", "cbProxyType=2", "leProxyHost=10.1.2.3", "leProxyPort=1080"}
            << QStringList{"Proxy/type=1", "Proxy/host=10.1.2.3", "Proxy/port=1080"};
        QTest::newRow("custom http caching") << QStringList() << QStringList{"radioCustomProxy=true", "cbProxyType=1"}
                                             << QStringList{"Proxy/type=4"};
        // A stored type must reselect the same entry, so an unedited OK writes 1 back unchanged.
        QTest::newRow("stored type reselected") << QStringList{"Proxy/type=1"} << QStringList()
                                                << QStringList{"Proxy/type=1"};
        // An empty port stores 0, while an out-of-range 70000 leaves the stored 8080 in place.
        QTest::newRow("empty port stores 0") << QStringList() << QStringList{"leProxyPort="}
                                             << QStringList{"Proxy/port=0"};
        QTest::newRow("port above 65535 keeps stored") << QStringList{"Proxy/port=8080"} << QStringList{"leProxyPort=70000"}
                                                       << QStringList{"Proxy/port=8080"};
        // With authentication unchecked, user and password are written empty, even though the
        // fields hold text and a user was stored.
        QTest::newRow("unchecked authentication stores no account")
            << QStringList{"Proxy/type=3", "Proxy/user=alice"}
            << QStringList{"leProxyUser=bob", "leProxyPassword=secret", "cbAuthRequired=false"}
            << QStringList{"Proxy/user=", "Proxy/password="};
        QTest::newRow("task limit and switches")
            << QStringList()
            << QStringList{"spinBoxMaxTaskNumber=20", "maxLogDateSpinBox=30", "suspendQueueOnFailure=false",
                           "suspendFontCheckCheckBox=true", "isMultithread=false", "optimizedModel=true"}
            << QStringList{"General/maxTaskNumber=20", "General/maxLogDate=30",
                           "General/suspendPrintQueueOnTaskFailure=false", "General/suspendFontCheck=true",
                           "General/isMultithread=false", "General/optimizedModel=true"};
        // Spin boxes clamp to their ranges: too-large inputs end as 999999999 and 99, negative
        // ones as 0 for both.
        QTest::newRow("spin box upper limits") << QStringList()
                                               << QStringList{"spinBoxMaxTaskNumber=1000000000", "maxLogDateSpinBox=100"}
                                               << QStringList{"General/maxTaskNumber=999999999", "General/maxLogDate=99"};
        QTest::newRow("spin box lower limits") << QStringList()
                                               << QStringList{"spinBoxMaxTaskNumber=-1", "maxLogDateSpinBox=-1"}
                                               << QStringList{"General/maxTaskNumber=0", "General/maxLogDate=0"};
    }

    void okStoresTheChoice()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, edits);
        QFETCH(QStringList, expected);
        // Stored rows are written before the dialog is built, because the rows expect the dialog
        // to show them.
        store(stored);

        OptionsDialog dialog;
        edit(&dialog, edits);
        // OK must accept the dialog and write every value. After sync, values are read back as
        // strings, so booleans compare as 'true' or 'false'.
        child<QPushButton>(&dialog, "okBtn")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        settings()->sync();
        for (const QString &entry : expected) {
            const int split = entry.indexOf(QLatin1Char('='));
            QCOMPARE(settings()->value(entry.left(split)).toString(), entry.mid(split + 1));
        }
    }

    void storedAccountIsShownAndKept()
    {
        // An account set through proxyConfig must show as a custom proxy with authentication on
        // and the password filled in. After OK the account survives the round trip, yet the raw
        // Proxy/password entry must not hold the plain password.
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("10.0.0.2"), 3129, QStringLiteral("alice"),
                            QStringLiteral("s3cret"));
        Configuration::instance()->proxyConfig()->setProxy(proxy);

        OptionsDialog dialog;
        QVERIFY(child<QRadioButton>(&dialog, "radioCustomProxy")->isChecked());
        QVERIFY(child<QComboBox>(&dialog, "cbProxyType")->isEnabled());
        QVERIFY(child<QCheckBox>(&dialog, "cbAuthRequired")->isChecked());
        QCOMPARE(child<QLineEdit>(&dialog, "leProxyPassword")->text(), QStringLiteral("s3cret"));
        child<QPushButton>(&dialog, "okBtn")->click();

        const QNetworkProxy reread = Configuration::instance()->proxyConfig()->proxy();
        QCOMPARE(reread.user(), QStringLiteral("alice"));
        QCOMPARE(reread.password(), QStringLiteral("s3cret"));
        QVERIFY(!settings()->value(QStringLiteral("Proxy/password")).toString().contains(QStringLiteral("s3cret")));
    }

    void customProxyOffLeavesAccountFields()
    {
        store({"Proxy/type=3", "Proxy/user=alice"});
        OptionsDialog dialog;
        auto *auth = child<QCheckBox>(&dialog, "cbAuthRequired");
        QVERIFY(auth->isChecked() && auth->isEnabled());

        // Choosing no proxy disables the proxy fields and the auth check box but leaves user and
        // password enabled. The remaining steps show that only the check box controls those two.
        child<QRadioButton>(&dialog, "radioNoProxy")->click();
        QVERIFY(!auth->isEnabled());
        QVERIFY(!child<QLineEdit>(&dialog, "leProxyHost")->isEnabled());
        QVERIFY(child<QLineEdit>(&dialog, "leProxyUser")->isEnabled());
        QVERIFY(child<QLineEdit>(&dialog, "leProxyPassword")->isEnabled());

        // Only the check box decides about the account fields.
        child<QRadioButton>(&dialog, "radioCustomProxy")->click();
        auth->click();
        QVERIFY(!child<QLineEdit>(&dialog, "leProxyUser")->isEnabled());
    }

    void httpDnsStaysOnAtSecondClick()
    {
        OptionsDialog dialog;
        auto *httpDns = child<QRadioButton>(&dialog, "useHttpDns");
        // Clicking an already checked radio button again must not uncheck it.
        httpDns->click();
        httpDns->click();
        QVERIFY(httpDns->isChecked());
    }

    void debugChangeEmitsLogLevel_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QVariantList>("levels");
        // logLevelChanged fires on OK only when the debug flag changes: on emits 0, off emits 1,
        // unchanged emits nothing. Debug/debug always ends up matching the check box.
        QTest::newRow("switched on") << false << true << QVariantList{0};
        QTest::newRow("switched off") << true << false << QVariantList{1};
        QTest::newRow("unchanged") << false << false << QVariantList();
    }

    void debugChangeEmitsLogLevel()
    {
        QFETCH(bool, stored);
        QFETCH(bool, checked);
        QFETCH(QVariantList, levels);
        settings()->setValue(QStringLiteral("Debug/debug"), stored);

        OptionsDialog dialog;
        QSignalSpy spy(&dialog, &OptionsDialog::logLevelChanged);
        child<QCheckBox>(&dialog, "debugLog")->setChecked(checked);
        child<QPushButton>(&dialog, "okBtn")->click();

        QCOMPARE(spy.size(), levels.size());
        for (int i = 0; i < levels.size(); ++i)
            QCOMPARE(spy.at(i).at(0), levels.at(i));
        QCOMPARE(settings()->value(QStringLiteral("Debug/debug")).toBool(), checked);
    }

    void cancelStoresNothing()
    {
        OptionsDialog dialog;
        edit(&dialog, {"radioCustomProxy=true", "leProxyHost=10.0.0.9", "alwaysCache=true", "debugLog=true",
                       "spinBoxMaxTaskNumber=3"});
        // The spy is attached after the edits, so it sees only what Cancel triggers. Cancel must
        // reject the dialog, emit no level change and leave the store with no keys.
        QSignalSpy levels(&dialog, &OptionsDialog::logLevelChanged);
        child<QPushButton>(&dialog, "cancelBtn")->click();

        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(levels.isEmpty());
        QVERIFY(settings()->allKeys().isEmpty());
    }
};

QTEST_MAIN(TestOptionsDialog)
#include "tst_options_dialog.moc"
