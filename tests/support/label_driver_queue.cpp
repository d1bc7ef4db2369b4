/*
 * Turns the jobs a CUPS label driver sends to a listener into pictures, so tests can check what
 * would print. decodeDriverLabel picks the ZPL or the EPL2 decoder; each finds the graphic
 * commands in the job, expands their bits and paints the dots black on white paper, and returns
 * early without an image when the job gives no graphic or width to go by. DriverLabelQueue::create
 * starts the listener first and then adds a queue for the language's sample driver model, aimed at
 * the listener's port. waitForLabel waits until the listener holds the job of the given index and
 * decodes it.
 */
#include "label_driver_queue.h"

#include "private_cupsd.h"

#include <QRegularExpression>

#include <cctype>

namespace {

// A hex graphic compressed the ZPL way: G..Y repeat the next digit 1..19
// times and g..z add 20..400; "," ends a row with 0s, "!" with 1s, ":"
// repeats the previous row.
QByteArray expandZplHex(const QByteArray &text, int bytesPerRow, int totalBytes)
{
    // Works in hex digits, two per byte, so rows are built and repeated as text before fromHex.
    const int nibblesPerRow = bytesPerRow * 2;
    QByteArray nibbles;
    QByteArray row;
    // A ':' before any completed row repeats a row of zeros.
    QByteArray previous(nibblesPerRow, '0');
    int repeat = 0;
    // The fill is a character, never 0, so ',' and '!' always end a row, even an empty one: with 2
    // bytes per row, "F," gives "F000" and a bare "," gives "0000".
    const auto endRow = [&](char fill) {
        if (!row.isEmpty() || fill != 0) {
            row.append(QByteArray(qMax(0, nibblesPerRow - row.size()), fill ? fill : '0'));
            nibbles += row.left(nibblesPerRow);
            previous = row.left(nibblesPerRow);
            row.clear();
        }
    };
    for (const char c : text) {
        // Stops once totalBytes worth of digits is present; the rest of the text is ignored.
        if (nibbles.size() >= totalBytes * 2)
            break;
        if (c >= 'G' && c <= 'Y') {
            // Counts add up until a digit comes: "hIF" gives 40 + 3 = 43 copies of F.
            repeat += c - 'G' + 1;
        } else if (c >= 'g' && c <= 'z') {
            repeat += (c - 'g' + 1) * 20;
        } else if (c == ',' || c == '!') {
            endRow(c == ',' ? '0' : 'F');
        } else if (c == ':') {
            nibbles += previous;
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            // With no count pending, a digit is written once.
            row.append(QByteArray(qMax(1, repeat), c));
            repeat = 0;
            // A long run can fill several rows at once; each full row moves out and becomes the
            // row ':' repeats.
            while (row.size() >= nibblesPerRow) {
                nibbles += row.left(nibblesPerRow);
                previous = row.left(nibblesPerRow);
                row.remove(0, nibblesPerRow);
            }
        }
    }
    // A trailing partial row goes in unpadded, so the bytes can come out fewer than totalBytes.
    nibbles += row;
    return QByteArray::fromHex(nibbles.left(totalBytes * 2));
}

// Bits are read most significant first, and only those equal to setBitIsBlack are painted, so the
// image must start white; rows outside it are skipped.
void setRow(QImage &image, int y, const char *bytes, int count, bool setBitIsBlack)
{
    if (y < 0 || y >= image.height())
        return;
    for (int x = 0; x < count * 8 && x < image.width(); ++x) {
        const bool set = (static_cast<unsigned char>(bytes[x / 8]) >> (7 - x % 8)) & 1;
        if (set == setBitIsBlack)
            image.setPixel(x, y, qRgb(0, 0, 0));
    }
}

QImage whitePaper(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

DriverLabel decodeZpl(const QByteArray &job)
{
    DriverLabel label;
    // "^GFA,100,100,10," gives 100 total bytes and 10 per row in captures 2 and 3; for
    // "~DGR:X.GRF,200,10," the optional group stays empty, giving 200 and 10.
    static const QRegularExpression graphic(QStringLiteral("(?:~DG[^,]*|\\^GFA),(?:(\\d+),)?(\\d+),(\\d+),"));
    const QString text = QString::fromLatin1(job);
    const QRegularExpressionMatch match = graphic.match(text);
    if (!match.hasMatch())
        return label;
    const int totalBytes = match.captured(2).toInt();
    const int bytesPerRow = match.captured(3).toInt();
    if (bytesPerRow <= 0 || totalBytes <= 0)
        return label;
    // With no later '^' the length is negative and mid takes the rest of the job.
    const int dataEnd = job.indexOf('^', match.capturedEnd());
    const QByteArray bits = expandZplHex(job.mid(match.capturedEnd(), dataEnd - match.capturedEnd()), bytesPerRow,
                                         totalBytes);
    static const QRegularExpression printWidth(QStringLiteral("\\^PW(\\d+)"));
    const QRegularExpressionMatch width = printWidth.match(text);
    label.widthDots = width.hasMatch() ? width.captured(1).toInt() : bytesPerRow * 8;
    // totalBytes 8000 at 100 bytes per row gives 80 rows of 800 dots.
    label.lengthDots = totalBytes / bytesPerRow;
    label.image = whitePaper(bytesPerRow * 8, label.lengthDots);
    for (int y = 0; y * bytesPerRow < bits.size(); ++y)
        setRow(label.image, y, bits.constData() + y * bytesPerRow, bytesPerRow, true);
    return label;
}

// GWx,y,bytes,rows then the bits, a 0 bit printing a dot.
DriverLabel decodeEpl2(const QByteArray &job)
{
    DriverLabel label;
    struct Rows
    {
        int x, y, bytes, rows;
        QByteArray bits;
    };
    QVector<Rows> graphics;
    int height = 0;
    // A GW line's binary data follows its newline directly, so the walk jumps past bytes times
    // rows instead of searching for the next newline in it.
    for (int at = 0; at < job.size();) {
        int lineEnd = job.indexOf('\n', at);
        if (lineEnd < 0)
            lineEnd = job.size();
        const QByteArray line = job.mid(at, lineEnd - at).trimmed();
        at = lineEnd + 1;
        if (line.startsWith('q')) {
            label.widthDots = line.mid(1).toInt();
        } else if (line.startsWith("GW")) {
            const QList<QByteArray> fields = line.mid(2).split(',');
            // A GW line without exactly four fields discards the whole label.
            if (fields.size() != 4)
                return DriverLabel();
            Rows rows{fields[0].toInt(), fields[1].toInt(), fields[2].toInt(), fields[3].toInt(), QByteArray()};
            rows.bits = job.mid(at, rows.bytes * rows.rows);
            at += rows.bytes * rows.rows;
            // height is the lowest row that any graphic reaches.
            height = qMax(height, rows.y + rows.rows);
            graphics.append(rows);
        }
    }
    // Without a q line there is no width and no image.
    if (label.widthDots <= 0)
        return label;
    label.image = whitePaper(label.widthDots, qMax(height, 1));
    for (const Rows &rows : graphics) {
        // Rows whose data is cut short are skipped.
        for (int r = 0; r < rows.rows && (r + 1) * rows.bytes <= rows.bits.size(); ++r) {
            QImage row = whitePaper(rows.bytes * 8, 1);
            // In EPL2 a 0 bit prints, so false is passed as the black bit.
            setRow(row, 0, rows.bits.constData() + r * rows.bytes, rows.bytes, false);
            // Dots past the label's right edge are dropped.
            for (int x = 0; x < row.width() && rows.x + x < label.image.width(); ++x) {
                if (row.pixel(x, 0) != qRgb(255, 255, 255))
                    label.image.setPixel(rows.x + x, rows.y + r, qRgb(0, 0, 0));
            }
        }
    }
    return label;
}

} // namespace

DriverLabel decodeDriverLabel(const QByteArray &job, LabelLanguage language)
{
    return language == LabelLanguage::Zpl ? decodeZpl(job) : decodeEpl2(job);
}

DriverLabelQueue::DriverLabelQueue(const QString &name, LabelLanguage language) : m_name(name), m_language(language)
{
}

bool DriverLabelQueue::create(PrivateCupsd &cupsd, const QString &defaultPageSize)
{
    // The listener goes first, because the queue is pointed at its port.
    if (!m_listener.listen()) {
        m_error = QStringLiteral("no listener for %1").arg(m_name);
        return false;
    }
    const QString model = m_language == LabelLanguage::Zpl ? QStringLiteral("drv:///sample.drv/zebra.ppd")
                                                           : QStringLiteral("drv:///sample.drv/zebraep2.ppd");
    if (!cupsd.addModelQueue(m_name, model, m_listener.port(), {QStringLiteral("PageSize=") + defaultPageSize})) {
        m_error = cupsd.errorString();
        return false;
    }
    return true;
}

DriverLabel DriverLabelQueue::waitForLabel(int index, int timeoutMs)
{
    // index counts from 0, so index + 1 jobs must have arrived.
    if (!m_listener.waitForJobs(index + 1, timeoutMs))
        return DriverLabel();
    return decodeDriverLabel(m_listener.received().at(index), m_language);
}
