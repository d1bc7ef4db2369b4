#pragma once

#include "abstract_config.h"

#include <QList>

// Printers the program remembers itself because no driver knows them: one
// subgroup per printer, named after it, holding the printer's "id".
class NoDriverPrinterConfig : public AbstractConfig
{
public:
    struct PrinterConfig {
        QString id;
        QString name;
    };

    explicit NoDriverPrinterConfig(const QString &group, SettingsStore *settings = nullptr);

    QList<PrinterConfig> printers() const;
    // Overwrites an entry of the same name.
    void addPrinter(const PrinterConfig &printer);
    void removePrinter(const QString &name);
};
