#include "render_manager.h"

#include "configuration.h"
#include "general_config.h"
#include "log_excerpt.h"
#include "print_task.h"
#include "printer/printer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>
#include <QtDebug>

#include <atomic>

namespace {

constexpr int StopWaitMs = 1000;

// Stops a thread and waits for it. One still busy after the wait is left
// to finish and delete itself (destroying a running thread aborts the
// program); false then, and the caller forgets it.
bool stopThread(QThread *thread)
{
    thread->quit();
    if (thread->wait(StopWaitMs))
        return true;
    qWarning() << thread->objectName() << "still busy after" << StopWaitMs << "ms, left to finish";
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        delete thread;
    return false;
}

// The render thread of every manager when isMultithread is off. It runs
// while a manager uses it and stops with the last one, or at exit.
class SharedRenderThread
{
public:
    static QThread *acquire()
    {
        QMutexLocker locker(&s_mutex);
        if (!s_thread) {
            s_thread = new QThread;
            s_thread->setObjectName(QStringLiteral("Shared render thread"));
        }
        if (!s_exitHookAdded) {
            qAddPostRoutine(stopAtExit);
            s_exitHookAdded = true;
        }
        ++s_users;
        s_thread->start();
        return s_thread;
    }

    // True when this was the last user: the thread has been told to stop
    // and waited for.
    static bool release()
    {
        QMutexLocker locker(&s_mutex);
        if (--s_users > 0 || !s_thread)
            return false;
        // Restarting a thread that is still winding down would leave the
        // next manager without an event loop: it gets a fresh one.
        if (!stopThread(s_thread))
            s_thread = nullptr;
        return true;
    }

private:
    static void stopAtExit()
    {
        QMutexLocker locker(&s_mutex);
        if (s_thread && s_thread->isRunning()) {
            s_thread->quit();
            s_thread->wait(StopWaitMs);
        }
    }

    static QMutex s_mutex;
    static QThread *s_thread;
    static int s_users;
    static bool s_exitHookAdded;
};

// Previews handed to a drawer and not yet drawn, across every manager.
std::atomic<int> previewsOnDrawers{0};

// Managers not yet gone, so the end of the program can wait for them.
QMutex livingMutex;
QWaitCondition noneLiving;
int livingManagers = 0;

QMutex SharedRenderThread::s_mutex;
QThread *SharedRenderThread::s_thread = nullptr;
int SharedRenderThread::s_users = 0;
bool SharedRenderThread::s_exitHookAdded = false;

} // namespace

RenderManager::RenderManager()
    : QObject(nullptr)
    , m_sharedThread(!Configuration::instance()->generalConfig()->isMultithread())
    , m_gone(std::make_shared<QSemaphore>())
    , m_previewDrawers(new QThreadPool(this))
{
    m_previewDrawers->setMaxThreadCount(PreviewDrawers);
    {
        QMutexLocker locker(&livingMutex);
        ++livingManagers;
    }
    if (m_sharedThread) {
        m_thread = SharedRenderThread::acquire();
    } else {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("Render thread"));
    }
    moveToThread(m_thread);
    // Default priority: inherited from the GUI thread.
    m_thread->start();
}

RenderManager::~RenderManager()
{
    // Their tasks and printer stay until the drawers are done with them.
    m_previewDrawers->waitForDone();
    // Before the release: whoever waits for it may go at once and must find
    // the signal already posted.
    emit released();
    m_gone->release();
    QMutexLocker locker(&livingMutex);
    if (--livingManagers == 0)
        noneLiving.wakeAll();
}

bool RenderManager::drawsOnePreview()
{
    return previewsOnDrawers.load() <= 1;
}

void RenderManager::stopDrawing()
{
    m_drawingStopped = true;
}

bool RenderManager::isDrawingStopped() const
{
    return m_drawingStopped.load();
}

bool RenderManager::waitUntilNothingDraws(int ms)
{
    QDeadlineTimer deadline(ms);
    {
        QMutexLocker locker(&livingMutex);
        while (livingManagers > 0) {
            if (!noneLiving.wait(&livingMutex, deadline))
                return false;
        }
    }
    return QThreadPool::globalInstance()->waitForDone(int(qMax<qint64>(0, deadline.remainingTime())));
}

bool RenderManager::dispose()
{
    // Requests still waiting belong to an owner that is going away.
    QCoreApplication::removePostedEvents(this);
    // Once deleteLater is posted the manager may vanish at any moment.
    QThread *const thread = m_thread;
    const bool shared = m_sharedThread;
    const std::shared_ptr<QSemaphore> gone = m_gone;

    if (!thread->isRunning()) {
        // No event loop can touch the manager: delete it here.
        delete this;
        if (shared)
            SharedRenderThread::release();
        else
            delete thread;
        return true;
    }
    deleteLater();
    // A stopped thread has run the deletion; one left to finish has not.
    if (shared) {
        // The last user's stop already waited for the thread; others wait
        // for the deletion alone.
        const bool stopped = SharedRenderThread::release();
        if (gone->tryAcquire(1, stopped ? 0 : StopWaitMs))
            return true;
        if (!stopped)
            qWarning() << "Render manager still busy after" << StopWaitMs << "ms, left to finish";
        return false;
    }
    if (stopThread(thread))
        delete thread;
    return gone->tryAcquire(1, 0);
}

void RenderManager::disposeAndWait()
{
    const std::shared_ptr<QSemaphore> gone = m_gone;
    if (!dispose())
        gone->acquire();
}

void RenderManager::initPrinter()
{
    auto *printer = qobject_cast<Printer *>(sender());
    if (!printer)
        return;
    qInfo() << "Begin to init printer :" << printer->printerName();
    printer->init();
}

void RenderManager::doRender(PrintTask *task)
{
    qDebug() << "Task" << logExcerpt(task->taskID()) << "do render";
    task->render();
}

int RenderManager::previewLanes() const
{
    return m_sharedThread ? 0 : PreviewDrawers;
}

void RenderManager::drawOnADrawer(PrintTask *task)
{
    // Counted from now: a preview waiting for a drawer takes the pool from
    // the one drawn as much as a preview drawn does.
    ++previewsOnDrawers;
    {
        QMutexLocker locker(&m_drawerTasksMutex);
        m_drawerTasks.insert(task, false);
    }
    m_previewDrawers->start([this, task] {
        qDebug() << "Task" << logExcerpt(task->taskID()) << "drawn beside the render thread";
        task->render();
        --previewsOnDrawers;
        bool failed = false;
        {
            QMutexLocker locker(&m_drawerTasksMutex);
            failed = m_drawerTasks.take(task);
        }
        // Both queued to the task's thread, in this order: its queue hears
        // of the drawer letting go before the failure goes on.
        emit drawerLetGo(task);
        if (failed)
            emit task->continueTriggerError();
    });
}

void RenderManager::continueFailureOnceDrawn(PrintTask *task)
{
    {
        QMutexLocker locker(&m_drawerTasksMutex);
        const auto drawn = m_drawerTasks.find(task);
        if (drawn != m_drawerTasks.end()) {
            drawn.value() = true;
            return;
        }
    }
    QMetaObject::invokeMethod(
        this, [task] { emit task->continueTriggerError(); }, Qt::QueuedConnection);
}
