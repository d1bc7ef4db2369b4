/*
 * Edits the proxy settings and the general network, print and log settings held by Configuration.
 * The constructor builds the form, fills the proxy type list, then loads the stored values into
 * the controls. OK runs updateConfig, which writes the controls back to the configuration and then
 * accepts; Cancel rejects and writes nothing. Radio buttons pick the proxy mode: only the custom
 * mode enables the server fields, and the account fields follow the authentication check box. Only
 * the debug setting also emits logLevelChanged, and only when its value changes.
 */
#include "options_dialog.h"

#include "configuration.h"
#include "debug_config.h"
#include "general_config.h"
#include "proxy_config.h"
#include "ui_options_dialog.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSslSocket>

#include <initializer_list>

OptionsDialog::OptionsDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::OptionsDialog)
{
    ui->setupUi(this);
    // Removes the title bar's help button from the dialog.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    ui->leProxyHost->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{1,3}.[0-9]{1,3}.[0-9]{1,3}.[0-9]{1,3}")), this));
    // The port field takes one to five digits; numbers above 65535 are dealt with in enteredPort.
    ui->leProxyPort->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,5}")), this));

    connect(ui->radioCustomProxy, &QRadioButton::toggled, this, &OptionsDialog::setCustomProxyEnabled);
    connect(ui->cbAuthRequired, &QCheckBox::toggled, this, &OptionsDialog::setAuthInfoEnabled);
    connect(ui->okBtn, &QPushButton::clicked, this, &OptionsDialog::updateConfig);
    connect(ui->cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);

    // Each item's data holds the QNetworkProxy type as an int. fillProxy looks it up with
    // findData, and updateConfig casts it back.
    ui->cbProxyType->addItem(tr("HTTP connect"), int(QNetworkProxy::HttpProxy));
    ui->cbProxyType->addItem(tr("HTTP caching only"), int(QNetworkProxy::HttpCachingProxy));
    ui->cbProxyType->addItem(tr("SOCKS 5"), int(QNetworkProxy::Socks5Proxy));
    // Index 0, "HTTP connect", stays selected whenever the stored type has no entry in the list.
    ui->cbProxyType->setCurrentIndex(0);

    fillProxy();
    fillGeneral();
}

OptionsDialog::~OptionsDialog()
{
    delete ui;
}

void OptionsDialog::fillProxy()
{
    const QNetworkProxy proxy = Configuration::instance()->proxyConfig()->proxy();
    // findData returns -1 for types not in the list, such as DefaultProxy or NoProxy, and the
    // selection is then left unchanged.
    const int typeIndex = ui->cbProxyType->findData(int(proxy.type()));
    if (typeIndex >= 0)
        ui->cbProxyType->setCurrentIndex(typeIndex);

    // Custom means any type other than the system or no-proxy modes. For example, a stored
    // Socks5Proxy checks the custom radio and selects "SOCKS 5".
    const bool custom = proxy.type() != QNetworkProxy::DefaultProxy && proxy.type() != QNetworkProxy::NoProxy;
    if (proxy.type() == QNetworkProxy::DefaultProxy)
        ui->radioSystemProxy->setChecked(true);
    else if (proxy.type() == QNetworkProxy::NoProxy)
        ui->radioNoProxy->setChecked(true);
    else
        ui->radioCustomProxy->setChecked(true);
    // Called directly because checking a radio that is already in its state emits no toggled
    // signal, so setCustomProxyEnabled may not have run.
    enableProxyServer(custom);

    ui->leProxyHost->setText(proxy.hostName());
    // A stored port of 0 is shown as "0".
    ui->leProxyPort->setText(QString::number(proxy.port()));

    // The authentication box is checked when either a user or a password is stored.
    const bool account = !proxy.user().isEmpty() || !proxy.password().isEmpty();
    ui->cbAuthRequired->setChecked(account);
    setAuthInfoEnabled(account);
    ui->leProxyUser->setText(proxy.user());
    ui->leProxyPassword->setText(proxy.password());
}

void OptionsDialog::fillGeneral()
{
    const GeneralConfig *general = Configuration::instance()->generalConfig();
    // PreferNetwork, and any value not listed below, checks the prefer-network button.
    switch (general->cacheLoadControl()) {
    case QNetworkRequest::AlwaysNetwork:
        ui->alwaysNetwork->setChecked(true);
        break;
    case QNetworkRequest::PreferCache:
        ui->preferCache->setChecked(true);
        break;
    case QNetworkRequest::AlwaysCache:
        ui->alwaysCache->setChecked(true);
        break;
    default:
        ui->preferNetwork->setChecked(true);
        break;
    }
    // Any mode other than VerifyNone shows as automatic. Saving then writes AutoVerifyPeer, so a
    // stored VerifyPeer comes back as AutoVerifyPeer.
    if (general->sslSocketPeerVerifyMode() != QSslSocket::VerifyNone)
        ui->radioButtonAuto->setChecked(true);
    else
        ui->radioButtonVerifyNode->setChecked(true);
    if (general->enableHttpdns())
        ui->useHttpDns->setChecked(true);

    ui->suspendQueueOnFailure->setChecked(general->suspendPrintQueueOnTaskFailure());
    ui->suspendFontCheckCheckBox->setChecked(general->suspendFontCheck());
    ui->isMultithread->setChecked(general->isMultithread());
    ui->spinBoxMaxTaskNumber->setValue(general->maxTaskNumber());
    ui->debugLog->setChecked(Configuration::instance()->debugConfig()->debug());
    ui->maxLogDateSpinBox->setValue(general->maxLogDate());
    ui->optimizedModel->setChecked(general->optimizedModel());
}

void OptionsDialog::setCustomProxyEnabled(bool on)
{
    enableProxyServer(on);
    // When the mode changes, the account fields are set again to follow the authentication box's
    // current check state.
    setAuthInfoEnabled(ui->cbAuthRequired->isChecked());
}

void OptionsDialog::enableProxyServer(bool on)
{
    for (QWidget *widget : std::initializer_list<QWidget *>{ui->labelProxyType_2, ui->cbProxyType, ui->labelProxyIp_2,
                                                            ui->leProxyHost, ui->labelProxyPort_2, ui->leProxyPort,
                                                            ui->cbAuthRequired})
        widget->setEnabled(on);
}

void OptionsDialog::setAuthInfoEnabled(bool on)
{
    for (QWidget *widget : std::initializer_list<QWidget *>{ui->labelProxyUsername, ui->leProxyUser,
                                                            ui->labelProxyPassword, ui->leProxyPassword})
        widget->setEnabled(on);
}

quint16 OptionsDialog::enteredPort() const
{
    const QString text = ui->leProxyPort->text();
    // An empty field gives port 0. "8080" gives 8080, while "70000" keeps the port already stored.
    if (text.isEmpty())
        return 0;
    // Five digits pass the validator but a port has 16 bits: a larger
    // number keeps the stored port rather than wrapping to another one.
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port > 65535)
        return Configuration::instance()->proxyConfig()->proxy().port();
    return static_cast<quint16>(port);
}

void OptionsDialog::updateConfig()
{
    Configuration *configuration = Configuration::instance();

    QNetworkProxy proxy;
    // If no radio is checked, the proxy keeps the type of a default-constructed QNetworkProxy.
    if (ui->radioCustomProxy->isChecked())
        proxy.setType(static_cast<QNetworkProxy::ProxyType>(ui->cbProxyType->currentData().toInt()));
    else if (ui->radioNoProxy->isChecked())
        proxy.setType(QNetworkProxy::NoProxy);
    else if (ui->radioSystemProxy->isChecked())
        proxy.setType(QNetworkProxy::DefaultProxy);
    // Host and port are saved in every mode, so they are still filled in when custom is chosen
    // again.
    proxy.setHostName(ui->leProxyHost->text());
    proxy.setPort(enteredPort());
    // With the box unchecked, user and password stay empty, so fillProxy shows the box unchecked
    // next time.
    if (ui->cbAuthRequired->isChecked()) {
        proxy.setUser(ui->leProxyUser->text());
        proxy.setPassword(ui->leProxyPassword->text());
    }
    configuration->proxyConfig()->setProxy(proxy);

    GeneralConfig *general = configuration->generalConfig();
    if (ui->alwaysNetwork->isChecked())
        general->setCacheLoadControl(QNetworkRequest::AlwaysNetwork);
    else if (ui->preferNetwork->isChecked())
        general->setCacheLoadControl(QNetworkRequest::PreferNetwork);
    else if (ui->preferCache->isChecked())
        general->setCacheLoadControl(QNetworkRequest::PreferCache);
    else if (ui->alwaysCache->isChecked())
        general->setCacheLoadControl(QNetworkRequest::AlwaysCache);
    general->setEnableHttpdns(ui->useHttpDns->isChecked());
    // The verify-node radio maps to VerifyNone; the other choice maps to AutoVerifyPeer.
    general->setSslSocketPeerVerifyMode(ui->radioButtonVerifyNode->isChecked() ? QSslSocket::VerifyNone
                                                                                : QSslSocket::AutoVerifyPeer);
    general->setSuspendPrintQueueOnTaskFailure(ui->suspendQueueOnFailure->isChecked());
    general->setSuspendFontCheck(ui->suspendFontCheckCheckBox->isChecked());
    general->setIsMultithread(ui->isMultithread->isChecked());
    general->setMaxTaskNumber(ui->spinBoxMaxTaskNumber->value());

    DebugConfig *debug = configuration->debugConfig();
    const bool debugOn = ui->debugLog->isChecked();
    if (debug->debug() != debugOn) {
        debug->setDebug(debugOn);
        // The signal carries 0 when debug is switched on and 1 when it is switched off.
        emit logLevelChanged(debugOn ? 0 : 1);
    }

    general->setMaxLogDate(ui->maxLogDateSpinBox->value());
    general->setOptimizedModel(ui->optimizedModel->isChecked());
    // accept() emits accepted, the signal the main window connects to reload the service's options
    // and restart the monitor program.
    accept();
}
