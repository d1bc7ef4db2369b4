#include "template_worker_messages.h"

#include <QCborStreamReader>
#include <QCborValue>
#include <QtEndian>

namespace TemplateWorkerMessages {

namespace {

// Walks one item; false on a malformed item, a string longer than what is
// left of the body or nesting past the bound.
bool wellFormed(QCborStreamReader &reader, qint64 size, int depth, char (&scratch)[256])
{
    if (reader.lastError() != QCborError::NoError || !reader.isValid())
        return false;
    if (reader.isString() || reader.isByteArray()) {
        // Chunk by chunk into a small scratch: a chunk's claimed length is
        // checked against the bytes left before anything reads it.
        for (;;) {
            const qsizetype chunk = reader.currentStringChunkSize();
            if (chunk < 0 || chunk > size - reader.currentOffset())
                return false;
            const auto read = reader.readStringChunk(scratch, sizeof scratch);
            if (read.status == QCborStreamReader::EndOfString)
                return true;
            if (read.status != QCborStreamReader::Ok)
                return false;
        }
    }
    if (reader.isArray() || reader.isMap()) {
        if (depth >= MaximumNesting)
            return false;
        // Each item takes one byte at least.
        const qint64 items = reader.isLengthKnown() ? qint64(reader.length()) : 0;
        if (items < 0 || items > size - reader.currentOffset())
            return false;
        if (!reader.enterContainer())
            return false;
        while (reader.hasNext()) {
            if (!wellFormed(reader, size, depth + 1, scratch))
                return false;
        }
        return reader.lastError() == QCborError::NoError && reader.leaveContainer();
    }
    if (reader.isTag())
        return reader.next() && wellFormed(reader, size, depth + 1, scratch);
    return reader.next();
}

} // namespace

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
    QCborStreamReader reader(body);
    char scratch[256];
    if (!reader.isMap() || !wellFormed(reader, body.size(), 0, scratch) || reader.currentOffset() != body.size())
        return false;
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(body, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return false;
    *message = value.toMap();
    return true;
}

bool readAnswer(const QByteArray &body, QCborMap *message, QString *markup)
{
    if (!parse(body, message))
        return false;
    const QCborValue text = message->take(Answer::Markup);
    if (!text.isUndefined() && !text.isByteArray())
        return false;
    *markup = text.isByteArray() ? QString::fromUtf8(text.toByteArray()) : QString();
    return true;
}

qint64 integerIn(const QCborValue &value, qint64 minimum, qint64 maximum, qint64 fallback)
{
    if (!value.isInteger())
        return fallback;
    const qint64 n = value.toInteger();
    return n < minimum || n > maximum ? fallback : n;
}

void Reader::append(const QByteArray &bytes)
{
    qsizetype at = 0;
    while (!m_failed && at < bytes.size()) {
        if (m_length < 0) {
            const qsizetype take = qMin<qsizetype>(LengthBytes - m_header.size(), bytes.size() - at);
            m_header.append(bytes.constData() + at, int(take));
            at += take;
            if (m_header.size() < LengthBytes)
                return;
            m_length = bodyLength(m_header.constData());
            m_header.clear();
            if (m_length < 0) {
                m_failed = true;
                return;
            }
        }
        const qsizetype take = qMin<qsizetype>(m_length - m_body.size(), bytes.size() - at);
        // A whole frame in one piece is shared, not copied.
        if (take == bytes.size() && m_body.isEmpty())
            m_body = bytes;
        else
            m_body.append(bytes.constData() + at, int(take));
        at += take;
        if (m_body.size() == m_length) {
            m_done.append(std::exchange(m_body, QByteArray()));
            m_length = -1;
        }
    }
}

bool Reader::nextBody(QByteArray *body)
{
    if (m_failed || m_done.isEmpty())
        return false;
    *body = m_done.takeFirst();
    return true;
}

bool Reader::next(QCborMap *message)
{
    QByteArray body;
    if (!nextBody(&body))
        return false;
    m_failed = !parse(body, message);
    return !m_failed;
}

} // namespace TemplateWorkerMessages
