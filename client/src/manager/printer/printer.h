#pragma once

#include "print_task_queue.h"
#include "printing_config.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QPrinter>
#include <QSizeF>
#include <QString>

#include <atomic>

class RenderManager;

// One printer as the rest of the program sees it: a named task queue, the
// settings group of the same name, a render thread (its render manager)
// and what each kind of printer does its own way.
class Printer : public PrintTaskQueue, public PrintingConfig
{
    Q_OBJECT
public:
    // The printer kinds, numbered as the printer manager lists its adapters.
    enum Kind { DriverKind = 0, UsbKind = 1, RemoteKind = 2 };

    // A print data type as (display name, code).
    using PrintDataType = QPair<QString, int>;

    explicit Printer(const QString &name);
    // Waits for a render still running, however long: use dispose for a
    // printer that may be busy.
    ~Printer() override;

    // Use instead of delete. The printer takes no more work, gives up a
    // device write in progress and goes once its render thread is done with
    // it, together with its tasks and their renderers; at once when idle.
    void dispose();

    // Millimetres; (0, 0) for a printer that cannot tell.
    virtual QSizeF getPaperSize();
    // A printer without paper sizes of its own takes any and does nothing.
    virtual bool setPaperSize(const QSizeF &millimetres);
    // Sends one task's bytes unchanged; the number written, 0 on failure.
    virtual qint64 writeRawData(const QString &taskID, QByteArray &data);
    virtual QList<QPrinter::DuplexMode> duplexModes() const;
    virtual void setIsOnline(bool online);

    // Runs on the render thread, through startInit.
    void init();
    // The printer manager's rename: the settings group moves along.
    void rename(const QString &newName);

    bool isValid() const { return m_valid; }
    bool isOnline() const { return m_online; }
    bool isRemote() const { return m_isRemote; }
    int kind() const { return m_kind; }
    QString printerName() const;
    QString makeAndModel() const;
    QList<PrintDataType> printDataTypes() const;
    RenderManager *renderManager() const { return m_renderManager; }

signals:
    void receiveData(const QByteArray &data);
    void startInit();
    void finishInit();

protected:
    // What a kind of printer learns about its device before it is announced.
    virtual void innerInit();

    void setValid(bool valid) { m_valid = valid; }
    void setKind(int kind) { m_kind = kind; }
    void setRemote(bool remote) { m_isRemote = remote; }
    void setMakeAndModel(const QString &makeAndModel);
    void setDuplexModes(const QList<QPrinter::DuplexMode> &modes);
    void setPrintDataTypes(const QList<PrintDataType> &types);
    // Makes a device write in progress, and any later one, fail soon. Any
    // thread.
    virtual void abortWrites();
    // Stops rendering for good, waiting for a render still running; a
    // kind's destructor calls it before it takes down what the render
    // thread uses. Safe to call again.
    void releaseRenderManager();

private:
    std::atomic<bool> m_valid{true};
    std::atomic<bool> m_online{false};
    std::atomic<int> m_kind{DriverKind};
    // Written on the render thread while the printer initialises and read
    // on the GUI thread.
    mutable QMutex m_fieldsMutex;
    QString m_name;
    QString m_makeAndModel;
    RenderManager *m_renderManager = nullptr;
    std::atomic<bool> m_isRemote{false};
    QList<QPrinter::DuplexMode> m_duplexModes;
    QList<PrintDataType> m_printDataTypes;
};
