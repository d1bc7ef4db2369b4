/*
 * Base of every printer kind, joining a task queue, a settings group and a render manager it
 * creates. The constructor wires the queue's render and drawer signals to the manager, and init
 * runs the kind's innerInit before finishInit. dispose and releaseRenderManager both clear
 * m_renderManager before they let the manager go, so later calls and the drawer lambda find null.
 * Name, make and model, duplex modes and data types share one mutex.
 */
#include "printer.h"

#include "configuration.h"
#include "log_excerpt.h"
#include "print_task.h"
#include "render_manager.h"

#include <QMutexLocker>
#include <QtDebug>

#include <utility>

Printer::Printer(const QString &name)
    : PrintTaskQueue(name, nullptr)
    , PrintingConfig(name, Configuration::instance()->settings())
    , m_name(name)
    , m_renderManager(new RenderManager)
{
    connect(this, &Printer::startInit, m_renderManager, &RenderManager::initPrinter);
    connect(this, &PrintTaskQueue::nextRenderTask, m_renderManager, &RenderManager::doRender,
            Qt::QueuedConnection);
    // Starts a drawer, which takes no turn of the render thread; not once
    // the manager is being let go.
    connect(this, &PrintTaskQueue::drawInALane, this, [this](PrintTask *task) {
        if (m_renderManager)
            m_renderManager->drawOnADrawer(task);
    });
    connect(m_renderManager, &RenderManager::drawerLetGo, this, &PrintTaskQueue::onDrawerLetGo, Qt::QueuedConnection);
    setPreviewLanes(m_renderManager->previewLanes());
}

Printer::~Printer()
{
    // Before the queue goes: nothing may render its tasks any more.
    releaseRenderManager();
}

void Printer::dispose()
{
    suspend();
    // Cleared first, so the drawInALane lambda and the destructor's releaseRenderManager leave the
    // manager alone from here on.
    RenderManager *manager = std::exchange(m_renderManager, nullptr);
    if (manager) {
        abortWrites();
        // Queued: when the printer goes at once below, the call goes with it.
        connect(manager, &RenderManager::released, this, &QObject::deleteLater, Qt::QueuedConnection);
        // On false the printer stays alive, and the released signal later deletes it through
        // deleteLater.
        if (!manager->dispose()) {
            qWarning() << "Printer" << printerName() << "goes once its render thread is done with it";
            return;
        }
    }
    delete this;
}

void Printer::abortWrites()
{
}

void Printer::releaseRenderManager()
{
    if (!m_renderManager)
        return;
    abortWrites();
    // Cleared before the wait, so a second call returns at the check above.
    std::exchange(m_renderManager, nullptr)->disposeAndWait();
}

QSizeF Printer::getPaperSize()
{
    return QSizeF(0, 0);
}

bool Printer::setPaperSize(const QSizeF &millimetres)
{
    Q_UNUSED(millimetres)
    return true;
}

qint64 Printer::writeRawData(const QString &taskID, QByteArray &data)
{
    Q_UNUSED(data)
    qWarning() << "Printer" << printerName() << "takes no raw data, task" << logExcerpt(taskID);
    // 0 is the failure value of writeRawData.
    return 0;
}

QList<QPrinter::DuplexMode> Printer::duplexModes() const
{
    QMutexLocker locker(&m_fieldsMutex);
    return m_duplexModes;
}

void Printer::setIsOnline(bool online)
{
    m_online = online;
}

void Printer::init()
{
    innerInit();
    emit finishInit();
}

void Printer::rename(const QString &newName)
{
    {
        QMutexLocker locker(&m_fieldsMutex);
        m_name = newName;
    }
    // The queue and the settings group are renamed outside the lock, so printerName readers do not
    // wait on them.
    setQueueName(newName);
    migrateGroup(newName);
}

QString Printer::printerName() const
{
    QMutexLocker locker(&m_fieldsMutex);
    return m_name;
}

QString Printer::makeAndModel() const
{
    QMutexLocker locker(&m_fieldsMutex);
    return m_makeAndModel;
}

QList<Printer::PrintDataType> Printer::printDataTypes() const
{
    QMutexLocker locker(&m_fieldsMutex);
    return m_printDataTypes;
}

void Printer::innerInit()
{
}

void Printer::setMakeAndModel(const QString &makeAndModel)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_makeAndModel = makeAndModel;
}

void Printer::setDuplexModes(const QList<QPrinter::DuplexMode> &modes)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_duplexModes = modes;
}

void Printer::setPrintDataTypes(const QList<PrintDataType> &types)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_printDataTypes = types;
}
