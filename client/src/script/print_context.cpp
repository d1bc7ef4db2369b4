/*
 * Records a print job's document count, its start time and a serial number. Serials start at 1 and
 * come from one atomic counter, so two contexts, even ones made on different threads, never get
 * the same serial.
 */
#include "print_context.h"

#include <QDateTime>
#include <QRegularExpression>

#include <atomic>

namespace {
std::atomic<qint64> lastSerial{0};
}

PrintContext::PrintContext(int documentCount, QObject *parent)
    : PrintContext(documentCount, QDateTime::currentMSecsSinceEpoch(), parent)
{
}

PrintContext::PrintContext(int documentCount, qint64 startTime, QObject *parent)
    : QObject(parent)
    , m_documentCount(documentCount)
    , m_startTime(startTime)
    , m_serial(++lastSerial)
{
}

// Turns E-style day names and S milliseconds into Qt format letters, with EEE replaced first. For
// example, "yyyy-MM-dd EEE HH:mm:ss.SSS" becomes "yyyy-MM-dd dddd HH:mm:ss.zzz", shown in local
// time.
QString PrintContext::formatStartTime(const QString &fmt) const
{
    static const QRegularExpression shortDay(QStringLiteral("E{1,2}"));
    QString pattern = fmt;
    pattern.replace(QLatin1String("EEE"), QLatin1String("dddd"));
    pattern.replace(shortDay, QStringLiteral("ddd"));
    pattern.replace(QLatin1Char('S'), QLatin1Char('z'));
    return QDateTime::fromMSecsSinceEpoch(m_startTime).toString(pattern);
}
