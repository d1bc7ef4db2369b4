#include "output_buffer.h"

#include <QJSEngine>

OutputBuffer::OutputBuffer(QJSEngine *engine)
    : m_engine(engine)
{
}

void OutputBuffer::append(const QString &data)
{
    // Every UTF-16 unit takes at least one byte: a text too long is refused
    // before it is converted.
    if (m_overflowed || data.size() > MaximumBytes - m_data.size()) {
        refuse();
        return;
    }
    const QByteArray bytes = data.toUtf8();
    if (bytes.size() > MaximumBytes - m_data.size()) {
        refuse();
        return;
    }
    m_data += bytes;
}

void OutputBuffer::refuse()
{
    m_overflowed = true;
    if (!m_engine)
        return;
    m_engine->throwError(QJSValue::RangeError, QStringLiteral("The markup would exceed %1 bytes.").arg(MaximumBytes));
    m_engine->setInterrupted(true);
}
