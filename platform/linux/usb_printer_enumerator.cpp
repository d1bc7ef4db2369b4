/*
 * Lists the USB printers present by walking the usbmisc class folder under the sysfs root. It
 * keeps lp nodes whose device link resolves inside that root and whose interface is bound to
 * usblp. Each entry pairs the interface folder, named under the root as given, with a maker and
 * model read from its IEEE 1284 id.
 */
#include "usb_printer_enumerator.h"

#include "usb_printer_device.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Printers bound to any other driver are not ours to write to.
const QString printerDriver = QStringLiteral("usblp");

QByteArray readAttribute(const QString &path)
{
    QFile file(path);
    // A missing or unreadable attribute gives empty bytes and so an empty id.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // sysfs attributes are a page at most.
    return file.read(4096);
}

} // namespace

QList<UsbPrinterEnumerator::Entry> UsbPrinterEnumerator::presentPrinters()
{
    const QString root = UsbPrinterDevice::sysfsRoot();
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    QList<Entry> result;
    if (canonicalRoot.isEmpty())
        return result;

    static const QRegularExpression printerNode(QStringLiteral("^lp[0-9]+$"));
    const QDir classFolder(root + QStringLiteral("/class/usbmisc"));
    const QStringList nodes = classFolder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &node : nodes) {
        if (!printerNode.match(node).hasMatch())
            continue;
        const QString device = classFolder.filePath(node) + QStringLiteral("/device");
        const QString interface = QFileInfo(device).canonicalFilePath();
        // The added slash keeps out a link into a sibling folder such as /sys2, as well as one
        // leaving the root.
        if (interface.isEmpty() || !interface.startsWith(canonicalRoot + QLatin1Char('/')))
            continue;
        if (QFileInfo(QFileInfo(interface + QStringLiteral("/driver")).canonicalFilePath()).fileName()
            != printerDriver)
            continue;
        // Named under the root as given, the way the settings keep it.
        result.append({root + interface.mid(canonicalRoot.size()),
                       idFromIeee1284(readAttribute(device + QStringLiteral("/ieee1284_id")))});
    }
    return result;
}

QString UsbPrinterEnumerator::idFromIeee1284(const QByteArray &deviceId)
{
    QString maker;
    QString model;
    // For "MFG:Maker;MDL:X1;" the id is "Maker X1"; keys match in any case, and a repeated key
    // keeps its last value.
    for (const QByteArray &field : deviceId.split(';')) {
        const int colon = field.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = field.left(colon).trimmed().toUpper();
        const QString value = QString::fromLatin1(field.mid(colon + 1)).trimmed();
        if (key == "MFG" || key == "MANUFACTURER")
            maker = value;
        else if (key == "MDL" || key == "MODEL")
            model = value;
    }
    QStringList parts;
    // Only the parts present are joined, so a missing maker leaves the model alone, and neither
    // gives an empty id.
    for (const QString &part : {maker, model}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}
