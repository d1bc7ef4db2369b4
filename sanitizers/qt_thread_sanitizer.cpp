#include "thread_sanitizer.h"

#ifdef ZR_THREAD_SANITIZER

// Linked into every program of a thread-sanitizer build (see the top
// CMakeLists.txt). Qt is built without the sanitizer, so it cannot see what
// Qt's locks order: every access our code makes under a QMutex would look
// like a race. These definitions take the place of Qt's for our own calls
// (calls inside Qt stay Qt's), run Qt's, and tell the sanitizer what each
// one orders. Only the order is told, not who holds what, so a lock taken
// through Qt and freed inline (or the other way) cannot confuse it.

#include <QCoreApplication>
#include <QEvent>
#include <QFutureInterfaceBase>
#include <QMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>
#include <QTimer>

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include <dlfcn.h>

extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);

namespace {

// Qt's own definition of a function that ours replaces.
template<typename Function>
Function qtDefinition(const char *symbol)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

// A pool thread takes its next task from the queue under Qt's lock: the
// task it runs is wrapped in one that tells the sanitizer it was handed
// over. It keeps the task's own deletion: it deletes the task after the run,
// or when the pool drops it unrun, when the task asks to be deleted.
class HandedOverRunnable : public QRunnable
{
public:
    explicit HandedOverRunnable(QRunnable *task)
        : m_task(task)
        , m_deleteTask(task->autoDelete())
    {
        __tsan_release(this);
    }
    ~HandedOverRunnable() override
    {
        if (m_deleteTask)
            delete m_task;
    }
    void run() override
    {
        __tsan_acquire(this);
        m_task->run();
    }

private:
    QRunnable *m_task;
    bool m_deleteTask;
};

// A slot object (a functor or member function given to connect,
// invokeMethod or QTimer::singleShot) that tells the sanitizer, before each
// call, what was handed over: a queued call reaches the receiving thread
// through Qt's event queue, ordered by Qt's own lock. What was done before
// the slot object was made, and with a sender, what its sender did before
// each signal (QMetaObject::activate below).
class HandedOverSlot : public QtPrivate::QSlotObjectBase
{
public:
    HandedOverSlot(QtPrivate::QSlotObjectBase *slot, const QObject *sender)
        : QSlotObjectBase(&impl)
        , m_slot(slot)
        , m_sender(sender)
    {
        __tsan_release(this);
    }

private:
    static void impl(int which, QSlotObjectBase *self, QObject *receiver, void **arguments, bool *result)
    {
        auto *that = static_cast<HandedOverSlot *>(self);
        switch (which) {
        case Destroy:
            // Also when a queued call is dropped undelivered, on the thread
            // that drops it.
            __tsan_acquire(that);
            that->m_slot->destroyIfLastRef();
            delete that;
            break;
        case Call:
            __tsan_acquire(that);
            if (that->m_sender)
                __tsan_acquire(const_cast<QObject *>(that->m_sender));
            that->m_slot->call(receiver, arguments);
            // For a caller that waits for the call (BlockingQueuedConnection).
            __tsan_release(receiver);
            break;
        case Compare:
            *result = that->m_slot->compare(arguments);
            break;
        }
    }

    QtPrivate::QSlotObjectBase *m_slot;
    const QObject *m_sender;
};

} // namespace

namespace {

// The sender whose signal this thread is emitting, while it does.
thread_local const QObject *emitting = nullptr;

} // namespace

// A signal of ours: what its sender did before it is handed over to every
// slot connected through connect() below, queued or direct. The copies of
// a queued call's arguments are made during the emission, and its slot may
// read them before the emission returns: each copy is handed over as it is
// made (constructHandedOver below).
void QMetaObject::activate(QObject *sender, const QMetaObject *meta, int localSignalIndex, void **arguments)
{
    static const auto qtActivate = qtDefinition<void (*)(QObject *, const QMetaObject *, int, void **)>(
        "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    __tsan_release(sender);
    const QObject *outer = std::exchange(emitting, sender);
    qtActivate(sender, meta, localSignalIndex, arguments);
    emitting = outer;
    __tsan_release(sender);
}

QMetaObject::Connection QObject::connectImpl(const QObject *sender, void **signal, const QObject *receiver,
                                             void **slotPointer, QtPrivate::QSlotObjectBase *slot,
                                             Qt::ConnectionType type, const int *types,
                                             const QMetaObject *senderMetaObject)
{
    using Connect = QMetaObject::Connection (*)(const QObject *, void **, const QObject *, void **,
                                                QtPrivate::QSlotObjectBase *, Qt::ConnectionType, const int *,
                                                const QMetaObject *);
    static const auto qtConnect = qtDefinition<Connect>(
        "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject");
    if (slot && sender)
        slot = new HandedOverSlot(slot, sender);
    return qtConnect(sender, signal, receiver, slotPointer, slot, type, types, senderMetaObject);
}

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type,
                                   void *result)
{
    static const auto qtInvoke =
        qtDefinition<bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *)>(
            "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    const bool invoked = qtInvoke(object, slot ? new HandedOverSlot(slot, nullptr) : nullptr, type, result);
    if (type == Qt::BlockingQueuedConnection)
        __tsan_acquire(object);
    return invoked;
}

void QTimer::singleShotImpl(int msec, Qt::TimerType timerType, const QObject *receiver,
                            QtPrivate::QSlotObjectBase *slot)
{
    static const auto qtSingleShot =
        qtDefinition<void (*)(int, Qt::TimerType, const QObject *, QtPrivate::QSlotObjectBase *)>(
            "_ZN6QTimer14singleShotImplEiN2Qt9TimerTypeEPK7QObjectPN9QtPrivate15QSlotObjectBaseE");
    qtSingleShot(msec, timerType, receiver, slot ? new HandedOverSlot(slot, nullptr) : nullptr);
}

// Events for our objects, posted or queued by name: what was done before
// an object's event was posted is handed over to its handling, and what the
// handling did to a caller that waited for it (a blocking call by name).
bool QObject::event(QEvent *event)
{
    static const auto qtEvent = qtDefinition<bool (*)(QObject *, QEvent *)>("_ZN7QObject5eventEP6QEvent");
    const bool deletes = event->type() == QEvent::DeferredDelete;
    __tsan_acquire(this);
    const bool handled = qtEvent(this, event);
    if (!deletes)
        __tsan_release(this);
    return handled;
}

void QCoreApplication::postEvent(QObject *receiver, QEvent *event, int priority)
{
    static const auto qtPost =
        qtDefinition<void (*)(QObject *, QEvent *, int)>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_release(receiver);
    qtPost(receiver, event, priority);
}

bool QMetaObject::invokeMethod(QObject *object, const char *member, Qt::ConnectionType type,
                               QGenericReturnArgument result, QGenericArgument a0, QGenericArgument a1,
                               QGenericArgument a2, QGenericArgument a3, QGenericArgument a4, QGenericArgument a5,
                               QGenericArgument a6, QGenericArgument a7, QGenericArgument a8, QGenericArgument a9)
{
    using Invoke = bool (*)(QObject *, const char *, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                            QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                            QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);
    static const auto qtInvoke = qtDefinition<Invoke>(
        "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_"
        "S7_S7_S7_S7_S7_S7_S7_S7_");
    __tsan_release(object);
    const bool invoked = qtInvoke(object, member, type, result, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    if (type == Qt::BlockingQueuedConnection)
        __tsan_acquire(object);
    return invoked;
}

// A QThread ends in Qt, which tells its waiters under its own lock: what
// the thread did up to its finished() signal is handed over to the thread
// that waited for it.
void QThread::start(Priority priority)
{
    static const auto qtStart = qtDefinition<void (*)(QThread *, Priority)>("_ZN7QThread5startENS_8PriorityE");
    connect(this, &QThread::finished, this, [this] { __tsan_release(this); }, Qt::DirectConnection);
    qtStart(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto qtWait = qtDefinition<bool (*)(QThread *, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = qtWait(this, deadline);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    static const auto qtWait = qtDefinition<bool (*)(QThread *, unsigned long)>("_ZN7QThread4waitEm");
    const bool ended = qtWait(this, time);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

// Qt's own memory work through the sanitizer's interceptors (allocation,
// copies) is not taken for accesses: what Qt orders inside itself it orders
// with locks the sanitizer cannot see, so those would be reported as races
// wholly inside Qt. Its calls to pthread locks still order ours. An
// allocation the sanitizer cannot serve fails as it does without it (the
// template worker bounds its own memory).
extern "C" const char *__tsan_default_options()
{
    return "ignore_noninstrumented_modules=1:allocator_may_return_null=1";
}

void QThreadPool::start(QRunnable *runnable, int priority)
{
    static const auto qtStart =
        qtDefinition<void (*)(QThreadPool *, QRunnable *, int)>("_ZN11QThreadPool5startEP9QRunnablei");
    // A QtConcurrent task stays itself, so that a thread waiting for its
    // future can still take it from the queue and run it: its hand-over is
    // told by the two calls below.
    if (runnable && !dynamic_cast<QFutureInterfaceBase *>(runnable))
        runnable = new HandedOverRunnable(runnable);
    qtStart(this, runnable, priority);
}

// A value of one of our types that Qt copies (the arguments of a queued
// call, a QVariant) is made and destroyed through the functions its
// registration gives, on the threads Qt hands the value between under its
// own locks: a queued call dropped with its receiver destroys its
// arguments on the thread that drops it. Our registrations give Qt
// functions that call the type's own and tell the sanitizer that the value,
// once made, is handed over to whoever destroys it.
namespace {

struct ValueFunctions
{
    std::atomic<QMetaType::Destructor> destructor{nullptr};
    std::atomic<QMetaType::Constructor> constructor{nullptr};
};

// By type id past QMetaType::User: far more than the programs register.
std::array<ValueFunctions, 8192> valueFunctions;
std::mutex registering;

const ValueFunctions &valueFunctionsOf(int type)
{
    const ValueFunctions &functions = valueFunctions.at(size_t(type - QMetaType::User));
    // Null only while another thread registers the type: its lock is held.
    if (!functions.constructor.load(std::memory_order_acquire))
        const std::lock_guard<std::mutex> registered(registering);
    return functions;
}

void *constructHandedOver(int type, void *where, const void *copy)
{
    void *made = valueFunctionsOf(type).constructor.load(std::memory_order_acquire)(where, copy);
    __tsan_release(where);
    // An argument copied for a queued call, to the slots of its sender.
    if (emitting)
        __tsan_release(const_cast<QObject *>(emitting));
    return made;
}

void destructHandedOver(int type, void *where)
{
    __tsan_acquire(where);
    valueFunctionsOf(type).destructor.load(std::memory_order_acquire)(where);
}

} // namespace

int QMetaType::registerNormalizedType(const ::QByteArray &normalizedTypeName, Destructor destructor,
                                      Constructor constructor, int size, TypeFlags flags,
                                      const QMetaObject *metaObject)
{
    using Register = int (*)(const ::QByteArray &, Destructor, Constructor, int, TypeFlags, const QMetaObject *);
    static const auto qtRegister = qtDefinition<Register>(
        "_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_S3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject");
    const std::lock_guard<std::mutex> lock(registering);
    // A name registered already keeps what it was registered with.
    if (!destructor || !constructor || QMetaType::type(normalizedTypeName) != UnknownType)
        return qtRegister(normalizedTypeName, destructor, constructor, size, flags, metaObject);
    const int type = registerNormalizedType(normalizedTypeName, destructHandedOver, constructHandedOver, size, flags,
                                            metaObject);
    if (type < QMetaType::User)
        return type;
    if (type - QMetaType::User >= int(valueFunctions.size()))
        qFatal("Thread sanitizer build: more types registered than valueFunctions holds");
    ValueFunctions &functions = valueFunctions[size_t(type - QMetaType::User)];
    functions.destructor.store(destructor, std::memory_order_release);
    functions.constructor.store(constructor, std::memory_order_release);
    return type;
}

// Called by a QtConcurrent task before it is queued, and first thing when
// it runs.
void QFutureInterfaceBase::reportStarted()
{
    static const auto qtReportStarted =
        qtDefinition<void (*)(QFutureInterfaceBase *)>("_ZN20QFutureInterfaceBase13reportStartedEv");
    __tsan_release(this);
    qtReportStarted(this);
}

bool QFutureInterfaceBase::isCanceled() const
{
    static const auto qtIsCanceled =
        qtDefinition<bool (*)(const QFutureInterfaceBase *)>("_ZNK20QFutureInterfaceBase10isCanceledEv");
    __tsan_acquire(const_cast<QFutureInterfaceBase *>(this));
    return qtIsCanceled(this);
}

// Every copy of a future shares its result, and the copy let go of last
// frees it, on whichever thread that is: what each holder did with the
// result is handed over to the last, as a shared pointer's count does.
bool QFutureInterfaceBase::derefT() const
{
    static const auto qtDerefT =
        qtDefinition<bool (*)(const QFutureInterfaceBase *)>("_ZNK20QFutureInterfaceBase6derefTEv");
    __tsan_release(d);
    const bool held = qtDerefT(this);
    if (!held)
        __tsan_acquire(d);
    return held;
}

// What a QtConcurrent task did is handed over to whoever waits for its end,
// also when the task had already ended and the wait only looks.
void QFutureInterfaceBase::reportFinished()
{
    static const auto qtReportFinished =
        qtDefinition<void (*)(QFutureInterfaceBase *)>("_ZN20QFutureInterfaceBase14reportFinishedEv");
    __tsan_release(d);
    qtReportFinished(this);
}

void QFutureInterfaceBase::waitForFinished()
{
    static const auto qtWaitForFinished =
        qtDefinition<void (*)(QFutureInterfaceBase *)>("_ZN20QFutureInterfaceBase15waitForFinishedEv");
    qtWaitForFinished(this);
    __tsan_acquire(d);
}

void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    if (functionToRun)
        start(QRunnable::create(std::move(functionToRun)), priority);
}

namespace {

// Tells the sanitizer that a try of Qt's to take a lock succeeded.
bool taken(bool locked, const void *lock)
{
    if (locked)
        __tsan_acquire(const_cast<void *>(lock));
    return locked;
}

} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto qtLock = qtDefinition<void (*)(QMutex *)>("_ZN6QMutex4lockEv");
    qtLock(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto qtTryLock = qtDefinition<bool (*)(QMutex *, int)>("_ZN6QMutex7tryLockEi");
    return taken(qtTryLock(this, timeout), this);
}

void QMutex::unlock() noexcept
{
    static const auto qtUnlock = qtDefinition<void (*)(QMutex *)>("_ZN6QMutex6unlockEv");
    __tsan_release(this);
    qtUnlock(this);
}

// The inline lock and unlock of a QBasicMutex are seen as the atomic
// operations they are; these are their ways out when the mutex is contended.
void QBasicMutex::lockInternal() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto qtLock = qtDefinition<void (*)(QBasicMutex *)>("_ZN11QBasicMutex12lockInternalEv");
    qtLock(this);
    __tsan_acquire(this);
}

bool QBasicMutex::lockInternal(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto qtLock = qtDefinition<bool (*)(QBasicMutex *, int)>("_ZN11QBasicMutex12lockInternalEi");
    return taken(qtLock(this, timeout), this);
}

void QBasicMutex::unlockInternal() noexcept
{
    static const auto qtUnlock = qtDefinition<void (*)(QBasicMutex *)>("_ZN11QBasicMutex14unlockInternalEv");
    __tsan_release(this);
    qtUnlock(this);
}

void QReadWriteLock::lockForRead()
{
    static const auto qtLock = qtDefinition<void (*)(QReadWriteLock *)>("_ZN14QReadWriteLock11lockForReadEv");
    qtLock(this);
    __tsan_acquire(this);
}

bool QReadWriteLock::tryLockForRead()
{
    static const auto qtTryLock =
        qtDefinition<bool (*)(QReadWriteLock *)>("_ZN14QReadWriteLock14tryLockForReadEv");
    return taken(qtTryLock(this), this);
}

bool QReadWriteLock::tryLockForRead(int timeout)
{
    static const auto qtTryLock =
        qtDefinition<bool (*)(QReadWriteLock *, int)>("_ZN14QReadWriteLock14tryLockForReadEi");
    return taken(qtTryLock(this, timeout), this);
}

void QReadWriteLock::lockForWrite()
{
    static const auto qtLock = qtDefinition<void (*)(QReadWriteLock *)>("_ZN14QReadWriteLock12lockForWriteEv");
    qtLock(this);
    __tsan_acquire(this);
}

bool QReadWriteLock::tryLockForWrite()
{
    static const auto qtTryLock =
        qtDefinition<bool (*)(QReadWriteLock *)>("_ZN14QReadWriteLock15tryLockForWriteEv");
    return taken(qtTryLock(this), this);
}

bool QReadWriteLock::tryLockForWrite(int timeout)
{
    static const auto qtTryLock =
        qtDefinition<bool (*)(QReadWriteLock *, int)>("_ZN14QReadWriteLock15tryLockForWriteEi");
    return taken(qtTryLock(this, timeout), this);
}

void QReadWriteLock::unlock()
{
    static const auto qtUnlock = qtDefinition<void (*)(QReadWriteLock *)>("_ZN14QReadWriteLock6unlockEv");
    __tsan_release(this);
    qtUnlock(this);
}

// A wait gives the mutex back and takes it again inside Qt, unseen: what
// the waiter did before is handed to the next holder, and what the waker
// did under the mutex to the waiter.
bool QWaitCondition::wait(QMutex *lockedMutex, QDeadlineTimer deadline)
{
    static const auto qtWait = qtDefinition<bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer)>(
        "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(lockedMutex);
    const bool woken = qtWait(this, lockedMutex, deadline);
    __tsan_acquire(lockedMutex);
    return woken;
}

bool QWaitCondition::wait(QMutex *lockedMutex, unsigned long time)
{
    static const auto qtWait =
        qtDefinition<bool (*)(QWaitCondition *, QMutex *, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(lockedMutex);
    const bool woken = qtWait(this, lockedMutex, time);
    __tsan_acquire(lockedMutex);
    return woken;
}

void QSemaphore::acquire(int n)
{
    static const auto qtAcquire = qtDefinition<void (*)(QSemaphore *, int)>("_ZN10QSemaphore7acquireEi");
    qtAcquire(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    static const auto qtTryAcquire = qtDefinition<bool (*)(QSemaphore *, int)>("_ZN10QSemaphore10tryAcquireEi");
    return taken(qtTryAcquire(this, n), this);
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    static const auto qtTryAcquire =
        qtDefinition<bool (*)(QSemaphore *, int, int)>("_ZN10QSemaphore10tryAcquireEii");
    return taken(qtTryAcquire(this, n, timeout), this);
}

void QSemaphore::release(int n)
{
    static const auto qtRelease = qtDefinition<void (*)(QSemaphore *, int)>("_ZN10QSemaphore7releaseEi");
    __tsan_release(this);
    qtRelease(this, n);
}

#endif
