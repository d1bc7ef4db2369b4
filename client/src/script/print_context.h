#pragma once

#include <QObject>
#include <QString>

// What templates learn of the task they print in, as the script global
// "_context": the document's number, the task's document count and start.
class PrintContext : public QObject
{
    Q_OBJECT
public:
    // Starts now.
    explicit PrintContext(int documentCount, QObject *parent = nullptr);
    PrintContext(int documentCount, qint64 startTime, QObject *parent = nullptr);

    // Once per document, before its contents run.
    void nextDocument() { ++m_documentNumber; }
    void setDocumentNumber(int number) { m_documentNumber = number; }
    // Milliseconds since the epoch.
    qint64 startTime() const { return m_startTime; }
    // Tells contexts apart for the life of the process.
    qint64 serial() const { return m_serial; }

public slots:
    int documentNumber() const { return m_documentNumber; }
    int documentCount() const { return m_documentCount; }
    // The start in local time. The pattern is a date-time pattern where "E"
    // and "EE" give the short day name, "EEE" the long one, and "S" a digit
    // of the milliseconds.
    QString formatStartTime(const QString &fmt) const;

private:
    int m_documentNumber = 0;
    int m_documentCount;
    qint64 m_startTime;
    qint64 m_serial;
};
