#pragma once

#include <QMap>
#include <QString>

// The published printer configuration: per printer model, the default print
// data type and how far over the installed clients it is rolled out, plus
// the hours until the document is fetched again.
class RemotePrinterConfiguration
{
public:
    struct ModelEntry {
        QString model;
        bool hasPrintDataType = false;
        int permillage = 0;
        int defaultType = 0;
    };

    // False only when the text is not well-formed JSON; nothing changes then.
    bool parse(const QString &text);
    int period() const { return m_period; }
    // The entry of exactly this model, or null.
    const ModelEntry *printerConfig(const QString &model) const;

private:
    int m_period = 0;
    QMap<QString, ModelEntry> m_entries;
};
