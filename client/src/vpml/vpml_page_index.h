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

    void setFormat(const QString &format) { m_format = format; }
    QString format() const { return m_format; }
    void setPageNumbers(const QString &current, const QString &total);

private:
    QString m_format;
};
