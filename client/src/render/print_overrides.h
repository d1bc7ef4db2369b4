#pragma once

#include <QJsonObject>

class Printer;

// The orientation, page size and rotation choices a print request makes
// for itself; whatever it leaves out comes from the printer's settings.
// Filled once before rendering, only read afterwards.
class PrintOverrides
{
public:
    // A key that is present wins even when its value has the wrong type:
    // it then reads as false or 0.
    void load(const QJsonObject &printingConfig, Printer *printer);

    bool autoOrientation() const;
    bool autoPageSize() const;
    int rotate() const;

private:
    Printer *m_printer = nullptr;
    bool m_autoOrientation = false;
    bool m_hasAutoOrientation = false;
    bool m_autoPageSize = false;
    bool m_hasAutoPageSize = false;
    int m_rotate = 0;
    bool m_hasRotate = false;
};
