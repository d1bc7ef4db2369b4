#pragma once

#include "vpml_layout.h"

// A "th" box: the head of one column. Its width is either millimetres or a
// fraction of the table's width; the table decides its placed size.
class VPMLTableHeader : public VPMLLayout
{
public:
    VPMLTableHeader() = default;
    ~VPMLTableHeader() override;

    // A width ending in "%" is a share of the table; the declared width itself
    // stays unset.
    void setDeclaredSize(const QStringRef &width, const QStringRef &height) override;

    bool widthIsPercent() const { return m_widthIsPercent; }
    double widthValue() const { return m_widthValue; }

private:
    bool m_widthIsPercent = false;
    double m_widthValue = 0;
};
