/*
 * Keeps a print task's document count and start time, formatting that time after mapping E and S
 * pattern letters to Qt's day-name and millisecond letters.
 */
#include "print_context.h"

#include <QDateTime>
#include <QRegularExpression>

PrintContext::PrintContext(int documentCount, QObject *parent)
    : QObject(parent)
    , m_documentCount(documentCount)
    , m_startTime(QDateTime::currentMSecsSinceEpoch())
{
}

QString PrintContext::formatStartTime(const QString &fmt) const
{
    static const QRegularExpression shortDay(QStringLiteral("E{1,2}"));
    QString pattern = fmt;
    // EEE goes first: E{1,2} alone would turn it into dddddd.
    pattern.replace(QLatin1String("EEE"), QLatin1String("dddd"));
    pattern.replace(shortDay, QStringLiteral("ddd"));
    pattern.replace(QLatin1Char('S'), QLatin1Char('z'));
    return QDateTime::fromMSecsSinceEpoch(m_startTime).toString(pattern);
}
