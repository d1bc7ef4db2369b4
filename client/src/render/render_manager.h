#pragma once

#include <QObject>

#include <memory>

class PrintTask;
class QSemaphore;
class QThread;
class QThreadPool;

// Runs a printer's initialisation and rendering off the GUI thread: the
// manager lives on a render thread, of its own or shared by every printer
// (setting isMultithread), and turns queued requests into calls there.
// Previews, whose output is a file of their own, are drawn beside it on
// the manager's preview drawers.
class RenderManager : public QObject
{
    Q_OBJECT
public:
    // Picks the thread once: later changes of the setting apply to new
    // managers only.
    RenderManager();

    // Leaves the render thread (stopping it when no other manager uses it,
    // waiting up to 1000 ms) and deletes the manager on that thread, after
    // any request it is still running. Use instead of delete. True when the
    // manager is gone on return; otherwise it is left to finish its request
    // and emits released as it goes.
    bool dispose();
    // As dispose, then waits for a request still running however long it
    // takes.
    void disposeAndWait();

    bool usesSharedThread() const { return m_sharedThread; }
    // How many previews a manager with a render thread of its own draws at
    // once; none on the shared thread, which draws every printer's tasks
    // one after another.
    int previewLanes() const;
    static constexpr int PreviewDrawers = 3;

public slots:
    // Initialises the printer that sent the signal.
    void initPrinter();
    void doRender(PrintTask *task);
    // Called on the thread that asks (connect it directly): draws the task
    // on a preview drawer and emits drawnBeside there once it is done.
    void drawBeside(PrintTask *task);
    // Hands a failure back to its task once everything queued before it has
    // run here.
    void doTriggerError(PrintTask *task);

signals:
    void triggerError(PrintTask *task);
    // From a preview drawer: it has let go of the task.
    void drawnBeside(PrintTask *task);
    // From the render thread as the manager goes: nothing of its owner's
    // runs there any more.
    void released();

private:
    ~RenderManager() override;

    QThread *m_thread = nullptr;
    const bool m_sharedThread;
    // Released when the manager is gone, so dispose can wait for it.
    std::shared_ptr<QSemaphore> m_gone;
    // Threads go after 30 s idle; the manager waits for them as it goes.
    QThreadPool *m_previewDrawers = nullptr;
};
