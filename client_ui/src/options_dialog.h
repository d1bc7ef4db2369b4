#pragma once

#include <QDialog>

namespace Ui {
class OptionsDialog;
}

// The program-wide preferences: proxy, resource cache, TLS verification,
// HTTP DNS, print queue, logging and rendering switches. Every value lives
// in the settings; the dialog reads them when it opens and writes them all
// on OK. Cancel stores nothing.
class OptionsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit OptionsDialog(QWidget *parent = nullptr);
    ~OptionsDialog() override;

signals:
    // 0 when debug logging was switched on, 1 when off.
    void logLevelChanged(int level);

public slots:
    void setCustomProxyEnabled(bool on);
    void setAuthInfoEnabled(bool on);
    // The OK action.
    void updateConfig();

private:
    void fillProxy();
    void fillGeneral();
    // "Type", "Host", "Port" and "Authentication Required".
    void enableProxyServer(bool on);
    quint16 enteredPort() const;

    Ui::OptionsDialog *ui;
};
