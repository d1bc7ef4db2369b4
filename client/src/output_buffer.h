#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The script global "_out" of one template run: the page markup it writes.
class OutputBuffer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    QByteArray data() const { return m_data; }

public slots:
    void append(const QString &data) { m_data += data.toUtf8(); }
    void clear() { m_data.clear(); }

private:
    QByteArray m_data;
};
