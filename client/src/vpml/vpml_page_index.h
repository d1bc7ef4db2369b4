#pragma once

#include "vpml_text.h"

// A text whose content is a format with the placeholders
// "currentPageNumber" and "totalPageNumber", filled in by the page before
// each page is painted. Takes no character content.
class VPMLPageIndex : public VPMLText
{
public:
    VPMLPageIndex();
    ~VPMLPageIndex() override;

    // Without a size given by its box, the index is as large as the widest
    // number of its split needs: measured with the page count in place of the
    // current page, and measured again when the page count changes.
    QSizeF measure(QPaintDevice *device, const QSizeF &offered) override;
    void setSize(const QSizeF &size) override;

    void setFormat(const QString &format) { m_format = format; }
    QString format() const { return m_format; }
    void setPageNumbers(const QString &current, const QString &total);

private:
    QString filled(const QString &current, const QString &total) const;

    QString m_format;
    QString m_total;
    // The page count the size was measured for; unset while the size is not
    // the index's own (none yet, or given by its box).
    QString m_measuredTotal;
    bool m_ownSize = false;
};
