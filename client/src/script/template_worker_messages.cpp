#include "template_worker_messages.h"

#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QtEndian>

#include <utility>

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

constexpr quint8 ByteStringType = 2;
constexpr quint8 MapType = 5;

// The head of a CBOR item: its major type and its argument (a length, a
// count), in the shortest form.
QByteArray cborHead(quint8 majorType, quint64 argument)
{
    const char major = char(majorType << 5);
    if (argument < 24)
        return QByteArray(1, char(major | char(argument)));
    const int bytes = argument <= 0xff ? 1 : argument <= 0xffff ? 2 : argument <= 0xffffffffu ? 4 : 8;
    QByteArray head(1, char(major | char(bytes == 1 ? 24 : bytes == 2 ? 25 : bytes == 4 ? 26 : 27)));
    for (int i = bytes - 1; i >= 0; --i)
        head.append(char(argument >> (8 * i)));
    return head;
}

// Where the bytes of the definite-length byte string whose head is at
// `at` start; -1 for anything else.
qsizetype byteStringStart(const QByteArray &body, qsizetype at)
{
    if (at < 0 || at >= body.size())
        return -1;
    const quint8 initial = quint8(body.at(int(at)));
    if (initial >> 5 != ByteStringType)
        return -1;
    const int info = initial & 0x1f;
    if (info < 24)
        return at + 1;
    return info <= 27 ? at + 1 + (qsizetype(1) << (info - 24)) : -1;
}

// Finds where the markup a reader stands on lies in the body it reads
// (at, size), without copying it; a chunked one (the worker never sends it
// so, but it is still CBOR) is gathered into markup instead, at -1. False
// when it is not a byte string.
bool findMarkup(const QByteArray &body, QCborStreamReader &reader, QByteArray *markup, qsizetype *at,
                qsizetype *size)
{
    if (!reader.isByteArray())
        return false;
    const qsizetype start = byteStringStart(body, reader.currentOffset());
    if (start < 0 || !reader.isLengthKnown()) {
        *markup = QCborValue::fromCbor(reader).toByteArray();
        *at = -1;
        return reader.lastError() == QCborError::NoError;
    }
    const quint64 length = reader.length();
    if (length > quint64(body.size() - start))
        return false;
    *at = start;
    *size = qsizetype(length);
    // Skipped: a chunk read into no room is passed over.
    char none = 0;
    for (;;) {
        const auto read = reader.readStringChunk(&none, 0);
        if (read.status == QCborStreamReader::EndOfString)
            return true;
        if (read.status != QCborStreamReader::Ok)
            return false;
    }
}

bool wellFormedMap(const QByteArray &body)
{
    QCborStreamReader reader(body);
    char scratch[256];
    return reader.isMap() && wellFormed(reader, body.size(), 0, scratch) && reader.currentOffset() == body.size();
}

} // namespace

QByteArray frame(const QCborMap &message)
{
    const QByteArray body = QCborValue(message).toCbor();
    QByteArray framed(LengthBytes, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), framed.data());
    return framed + body;
}

QByteArray answerFrameHead(const QCborMap &message, const QByteArray &markup)
{
    QByteArray items;
    {
        // It writes from the start of the array it is given.
        QCborStreamWriter writer(&items);
        for (auto it = message.constBegin(); it != message.constEnd(); ++it) {
            it.key().toCbor(writer);
            it.value().toCbor(writer);
        }
        writer.append(Answer::Markup);
    }
    const QByteArray body =
        cborHead(MapType, quint64(message.size()) + 1) + items + cborHead(ByteStringType, quint64(markup.size()));
    QByteArray framed(LengthBytes, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size() + markup.size()), framed.data());
    return framed + body;
}

int bodyLength(const char *lengthBytes)
{
    const quint32 length = qFromBigEndian<quint32>(lengthBytes);
    return length > quint32(MaximumMessageBytes) ? -1 : int(length);
}

bool parse(const QByteArray &body, QCborMap *message)
{
    if (!wellFormedMap(body))
        return false;
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(body, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return false;
    *message = value.toMap();
    return true;
}

bool readAnswer(QByteArray body, QCborMap *message, QByteArray *markup)
{
    if (!wellFormedMap(body))
        return false;
    // The markup is most of an answer: it is found where it lies in the
    // body, the rest of the map taken item by item.
    QCborMap read;
    QByteArray text;
    qsizetype at = -1;
    qsizetype size = 0;
    {
        // The reader shares the body while it lives.
        QCborStreamReader reader(body);
        if (!reader.enterContainer())
            return false;
        // A reader that met an error (text that is not UTF-8) stays where it
        // is: without the check this would never end.
        while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
            const QCborValue key = QCborValue::fromCbor(reader);
            if (key == QCborValue(Answer::Markup)) {
                if (!findMarkup(body, reader, &text, &at, &size))
                    return false;
                continue;
            }
            read.insert(key, QCborValue::fromCbor(reader));
        }
        if (reader.lastError() != QCborError::NoError || !reader.leaveContainer())
            return false;
    }
    if (at >= 0 && at + size == body.size()) {
        // Last in the body, as the worker writes it: a body held nowhere
        // else becomes the markup where it lies, without new memory.
        body.remove(0, int(at));
        text = std::move(body);
    } else if (at >= 0) {
        text = body.mid(int(at), int(size));
    }
    // Present, the markup is never null.
    if (at >= 0 && text.isNull())
        text = QByteArray("");
    *message = read;
    *markup = text;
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
    append(bytes.constData(), bytes.size(), &bytes);
}

void Reader::append(const char *bytes, qsizetype size)
{
    append(bytes, size, nullptr);
}

void Reader::append(const char *bytes, qsizetype size, const QByteArray *whole)
{
    qsizetype at = 0;
    while (!m_failed && at < size) {
        if (m_length < 0) {
            const qsizetype take = qMin<qsizetype>(LengthBytes - m_header.size(), size - at);
            m_header.append(bytes + at, int(take));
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
        const qsizetype take = qMin<qsizetype>(m_length - m_body.size(), size - at);
        // A whole frame in one piece is shared, not copied.
        if (whole && take == size && m_body.isEmpty())
            m_body = *whole;
        else
            m_body.append(bytes + at, int(take));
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
