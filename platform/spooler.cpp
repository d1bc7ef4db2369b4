#include "spooler.h"

#include <atomic>

namespace {
std::atomic<Spooler *> s_override{nullptr};
thread_local QString t_lastError;
}

SpoolerDocument::~SpoolerDocument() = default;
SpoolerQueue::~SpoolerQueue() = default;

QMarginsF SpoolerQueue::paperMargins(const QSizeF &)
{
    return QMarginsF();
}

Spooler::~Spooler() = default;

QString Spooler::defaultPrinterName()
{
    return QString();
}

Spooler *Spooler::instance()
{
    Spooler *spooler = s_override.load();
    return spooler ? spooler : system();
}

void Spooler::setInstance(Spooler *spooler)
{
    s_override.store(spooler);
}

QString Spooler::lastError()
{
    return t_lastError;
}

void Spooler::setLastError(const QString &error)
{
    t_lastError = error;
}
