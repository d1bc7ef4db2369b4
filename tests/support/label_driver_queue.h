#pragma once

#include "raw_print_listener.h"

#include <QImage>
#include <QString>

class PrivateCupsd;

// The languages of Debian's own label-printer drivers.
enum class LabelLanguage { Zpl, Epl2 };

// A label as a label driver sent it, one pixel a dot: black dots on white.
struct DriverLabel
{
    QImage image;
    // The print width the printer is told (ZPL ^PW, EPL2 q), in dots.
    int widthDots = 0;
    // ZPL: the rows of the label's graphic. EPL2 names no length: 0.
    int lengthDots = 0;

    bool isValid() const { return !image.isNull(); }
};

// Reads a job of the ZPL driver (its ~DG or ^GF graphic) or of the EPL2
// driver (its GW rows) back into the picture the printer would print.
DriverLabel decodeDriverLabel(const QByteArray &job, LabelLanguage language);

// A queue of a private cupsd on a label driver of the system
// (drv:///sample.drv/zebra.ppd for ZPL, zebraep2.ppd for EPL2) whose
// socket device is a listener of the test. The driver's PDF filters come
// from cups-filters.
class DriverLabelQueue
{
public:
    DriverLabelQueue(const QString &name, LabelLanguage language);

    // Adds the queue with the driver's default page size given as the
    // driver names it ("w288h432" is 4 x 6 in).
    bool create(PrivateCupsd &cupsd, const QString &defaultPageSize = QStringLiteral("w288h432"));

    QString name() const { return m_name; }
    LabelLanguage language() const { return m_language; }
    QString errorString() const { return m_error; }

    // Jobs the printer got so far.
    int jobCount() const { return m_listener.received().size(); }
    // The label of the job at index (0 is the first), once it came; an
    // invalid label when it does not come in time.
    DriverLabel waitForLabel(int index, int timeoutMs = 30000);

private:
    QString m_name;
    LabelLanguage m_language;
    QString m_error;
    RawPrintListener m_listener;
};
