#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVector>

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

    // What the rollout needs of one printer. The printer list belongs to the
    // GUI thread, so the rule works on a copy made there.
    struct PrinterState {
        QString name;
        QString makeAndModel;
        bool isRemote = false;
    };
    using PrinterSnapshot = QVector<PrinterState>;

    // One printer whose default print data type becomes `type`.
    struct Update {
        QString printerName;
        QString makeAndModel;
        int type = 0;
    };

    // False only when the text is not well-formed JSON; nothing changes then.
    bool parse(const QString &text);
    int period() const { return m_period; }
    // The entry of exactly this model, or null.
    const ModelEntry *printerConfig(const QString &model) const;

    // The printers, in the given order, that this machine's bucket (0-999)
    // puts into the rollout: printers of LAN peers never, and a model only
    // when its entry names a print data type and the bucket does not
    // exceed its permillage.
    QVector<Update> rollout(const PrinterSnapshot &printers, int bucket) const;

private:
    int m_period = 0;
    QMap<QString, ModelEntry> m_entries;
};

Q_DECLARE_METATYPE(RemotePrinterConfiguration::PrinterSnapshot)
