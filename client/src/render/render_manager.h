#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>

#include <atomic>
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
    // Whether at most one preview is on the drawers of every manager: its
    // pages may take the global pool then.
    static bool drawsOnePreview();

    // From now on no page of this manager's tasks starts drawing: what is
    // drawn fails at its next page. For a client that stops without
    // waiting any longer. Safe on any thread.
    void stopDrawing();
    bool isDrawingStopped() const;
    // Waits up to ms for every manager to be gone (its render thread and
    // drawers done) and the global pool's page jobs to end; true when
    // nothing draws any more. Fonts and Qt itself may go only then.
    static bool waitUntilNothingDraws(int ms);
    // What the end of the program gives that: one page, once the stop has
    // told the drawing to end there.
    static constexpr int DrawingEndWaitMs = 5000;

public slots:
    // Initialises the printer that sent the signal.
    void initPrinter();
    void doRender(PrintTask *task);
    // Called on the thread that asks (connect it directly): draws the task
    // on a preview drawer and emits drawerLetGo there once it is done.
    void drawOnADrawer(PrintTask *task);

public:
    // The failed task goes on (continueTriggerError) once nothing here
    // draws it any more: once its preview drawer has let go of it, else
    // after everything queued on the render thread before it. Any thread.
    void continueFailureOnceDrawn(PrintTask *task);

signals:
    // From a preview drawer: it has let go of the task.
    void drawerLetGo(PrintTask *task);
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
    // The tasks on the drawers, each with whether its failure waits for
    // the drawer to let go.
    QMutex m_drawerTasksMutex;
    QHash<PrintTask *, bool> m_drawerTasks;
    std::atomic<bool> m_drawingStopped{false};
};
