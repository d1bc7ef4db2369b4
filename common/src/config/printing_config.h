#pragma once

#include "abstract_config.h"

#include <QMutex>
#include <QPointF>

#include <atomic>

// The print options of one printer, in a group named after the printer.
// Keys that depend on the device fall back to in-memory defaults that the
// printer object fills from what it learns about the device; those defaults
// are never written to the file.
class PrintingConfig : public AbstractConfig
{
public:
    explicit PrintingConfig(const QString &printerName, SettingsStore *settings = nullptr);

    bool autoOrientation() const;
    void setAutoOrientation(bool value);

    bool autoPageSize() const;
    void setAutoPageSize(bool value);

    // A QPrinter::DuplexMode value.
    int duplexMode() const;
    void setDuplexMode(int value);

    bool fontEmbedding() const;
    void setFontEmbedding(bool value);

    bool forceNoPageMargins() const;
    void setForceNoPageMargins(bool value);

    bool needBottomLogo() const;
    void setNeedBottomLogo(bool value);

    bool needTopLogo() const;
    void setNeedTopLogo(bool value);

    // 0 portrait, 1 landscape.
    int orientation() const;
    void setOrientation(int value);

    // x = horizontal, y = vertical offset, in millimetres.
    QPointF offset() const;
    void setOffset(const QPointF &millimetres);

    double pageScale() const;
    void setPageScale(double value);

    // 0 vector drawing, 1 page images, 2 TSPL, 3 ZPL; 4 and above read as 0.
    int printDataType() const;
    void setPrintDataType(int value);

    QString printDensity() const;
    void setPrintDensity(const QString &value);

    QString printSpeed() const;
    void setPrintSpeed(const QString &value);

    // "thermal" or "other".
    QString printerType() const;
    void setPrinterType(const QString &value);

    // Dots per inch; values of 0 or less are ignored by the setter.
    int resolution() const;
    void setResolution(int dpi);

    int rotate() const;
    void setRotate(int degrees);

    void setDefaultDuplexMode(int value);
    void setDefaultOrientation(int value);
    void setDefaultPrintDataType(int value);
    void setDefaultPrinterType(const QString &value);
    void setDefaultResolution(int dpi);

private:
    QString defaultPrinterType() const;

    // Set while a printer initialises on its render thread and read from
    // the GUI thread, hence atomic.
    std::atomic<int> m_defaultPrintDataType{0};
    std::atomic<int> m_defaultResolution{203};
    std::atomic<int> m_defaultOrientation{0};
    QString m_defaultPrinterType = QStringLiteral("other");
    std::atomic<int> m_defaultDuplexMode{0};
    mutable QMutex m_defaultPrinterTypeMutex;
};
