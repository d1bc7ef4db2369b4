#include "template_worker_messages.h"

#include <QCborValue>
#include <QtEndian>

namespace TemplateWorkerMessages {

QByteArray frame(const QCborMap &message)
{
    const QByteArray body = QCborValue(message).toCbor();
    QByteArray framed(LengthBytes, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), framed.data());
    return framed + body;
}

int bodyLength(const char *lengthBytes)
{
    const quint32 length = qFromBigEndian<quint32>(lengthBytes);
    return length > quint32(MaximumMessageBytes) ? -1 : int(length);
}

bool parse(const QByteArray &body, QCborMap *message)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(body, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return false;
    *message = value.toMap();
    return true;
}

bool Reader::next(QCborMap *message)
{
    if (m_failed || m_buffer.size() < LengthBytes)
        return false;
    const int length = bodyLength(m_buffer.constData());
    if (length < 0) {
        m_failed = true;
        return false;
    }
    if (m_buffer.size() - LengthBytes < length)
        return false;
    const QByteArray body = m_buffer.mid(LengthBytes, length);
    m_buffer.remove(0, LengthBytes + length);
    m_failed = !parse(body, message);
    return !m_failed;
}

} // namespace TemplateWorkerMessages
