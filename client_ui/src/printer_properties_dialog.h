#pragma once

#include <QObject>
#include <QString>
#include <qwindowdefs.h>

class QThread;
class QWidget;

// Shows a printer's spooler settings from a thread of its own, since that
// may hold the caller until the user is done; the program's event loop
// keeps serving meanwhile. Requests are handled one after another.
class PrinterPropertiesDialog : public QObject
{
    Q_OBJECT
public:
    explicit PrinterPropertiesDialog(QWidget *owner);
    ~PrinterPropertiesDialog() override;

public slots:
    void show(const QString &printerName);

private:
    WId m_ownerWindow = 0;
    QThread *m_thread = nullptr;
};
