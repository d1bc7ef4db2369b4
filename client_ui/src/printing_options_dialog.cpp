/*
 * Runs a dialog that reads a printer's stored options in the constructor, fills the widgets from
 * them and wires the buttons. The offset arrows and Reset write the printer's offset at once and
 * move a marker label. Choosing a print data type refills the speed, density and resolution
 * fields. OK copies every widget back to the printer, then syncs and accepts. The printer is held
 * through a QPointer, so each handler that touches it first checks that it still exists.
 */
#include "printing_options_dialog.h"

#include "printer/printer.h"
#include "ui_printing_options_dialog.h"

#include <QDoubleValidator>
#include <QLocale>
#include <QMap>

#include <initializer_list>
#include <limits>

namespace {

// One marker pixel per step equals this many millimetres: three clicks right move the marker 3 px
// and the horizontal offset 1.5 mm.
constexpr double OffsetStepMillimetres = 0.5;

// One decimal and a unit: 2.0 becomes "2.0 mm".
QString millimetreText(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" mm");
}

// Type 2 gets a fixed list of twelve speeds including half steps, type 3 gets 1 to 14, and any
// other type gets an empty list, which updateDataTypeOptions reads as having no speed, density or
// resolution fields.
QStringList speedChoices(int printDataType)
{
    if (printDataType == 2)
        return {"1", "1.5", "2", "2.5", "3", "3.5", "4", "5", "6", "8", "10", "12"};
    QStringList choices;
    if (printDataType == 3) {
        for (int speed = 1; speed <= 14; ++speed)
            choices << QString::number(speed);
    }
    return choices;
}

// Type 2 has sixteen densities from 0 to 15, type 3 has thirty from 1 to 30, and any other type
// has none.
QStringList densityChoices(int printDataType)
{
    QStringList choices;
    if (printDataType == 2) {
        for (int density = 0; density <= 15; ++density)
            choices << QString::number(density);
    } else if (printDataType == 3) {
        for (int density = 1; density <= 30; ++density)
            choices << QString::number(density);
    }
    return choices;
}

} // namespace

PrintingOptionsDialog::PrintingOptionsDialog(const QString &printerName, Printer *printer, QWidget *parent)
    : QDialog(parent)
    , m_printer(printer)
    , ui(new Ui::PrintingOptionsDialog)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("%1 Printing Options").arg(printerName));

    // The marker's position from the form is kept so showOffset always places it relative to that
    // point instead of adding to wherever it was moved.
    markerOrigin = ui->backgroundLabel->pos();

    // Only a positive number is a scale: anything else would print empty pages.
    auto *scaleValidator = new QDoubleValidator(0.01, std::numeric_limits<double>::max(), 2, ui->customScaleText);
    scaleValidator->setNotation(QDoubleValidator::StandardNotation);
    scaleValidator->setLocale(QLocale::c());
    ui->customScaleText->setValidator(scaleValidator);

    const double pageScale = printer->pageScale();
    // The scale is stored as a factor and shown as a percentage with two decimals: 0.85 shows as
    // "85.00".
    ui->customScaleText->setText(QString::number(pageScale * 100, 'f', 2));
    // Any stored scale other than exactly 1.0 counts as custom and enables the text field.
    customScale = pageScale != 1.0;
    ui->normalSizeRadioButton->setChecked(!customScale);
    ui->CustomSizeRadioButton->setChecked(customScale);
    ui->customScaleText->setEnabled(customScale);

    // These boxes are inverted: checked means the logo is not needed, and onClickFinishBtn inverts
    // them back.
    ui->topLogoCheckBox->setChecked(!printer->needTopLogo());
    ui->bottomLogoCheckBox->setChecked(!printer->needBottomLogo());
    ui->autoPageOrientation->setChecked(printer->autoOrientation());
    ui->autoPageSizeCheckBox->setChecked(printer->autoPageSize());

    ui->rotateComboBox->addItem(QStringLiteral("0"), 0);
    ui->rotateComboBox->addItem(QStringLiteral("90"), 1);
    ui->rotateComboBox->addItem(QStringLiteral("180"), 2);
    // The stored rotation is used as an index, which works because each item's index equals its
    // data 0, 1 or 2.
    ui->rotateComboBox->setCurrentIndex(printer->rotate());

    // Shown as stored and written back unchanged, though it no longer acts.
    ui->fontEmbeddingEnabledCheckBox->setChecked(printer->fontEmbedding());
    ui->forceNoPageMarginsCheckBox->setChecked(printer->forceNoPageMargins());

    // Needs markerOrigin, which is set above.
    showOffset();
    fillPrintDataTypes();

    ui->orientationComboBox->addItem(tr("Short Side First(Portrait)"), 0);
    ui->orientationComboBox->addItem(tr("Long Side First(Landscape)"), 1);
    // A stored orientation other than 0 or 1 gives -1 and no selection; onClickFinishBtn then
    // stores 0, since the missing item data converts to 0.
    ui->orientationComboBox->setCurrentIndex(ui->orientationComboBox->findData(printer->orientation()));

    fillDuplexModes();

    connect(ui->leftOffsetBtn, &QPushButton::clicked, this, &PrintingOptionsDialog::onClickLeftOffsetButton);
    connect(ui->rightOffsetBtn, &QPushButton::clicked, this, &PrintingOptionsDialog::onClickRightOffsetButton);
    connect(ui->topOffsetBtn, &QPushButton::clicked, this, &PrintingOptionsDialog::onClickTopOffsetButton);
    connect(ui->bottomOffsetBtn, &QPushButton::clicked, this, &PrintingOptionsDialog::onClickBottomOffsetButton);
    connect(ui->PrinterFinishButton, &QPushButton::clicked, this, &PrintingOptionsDialog::onClickFinishBtn);
    // Cancel only rejects: offsets already written by the arrow buttons remain.
    connect(ui->PrinterCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->normalSizeRadioButton, &QRadioButton::clicked, this, &PrintingOptionsDialog::onClickNormalSizeBtn);
    connect(ui->CustomSizeRadioButton, &QRadioButton::clicked, this, &PrintingOptionsDialog::onClickCustomSizeBtn);
    connect(ui->resetOffsetBtn, &QPushButton::clicked, this, &PrintingOptionsDialog::onClickResetOffsetBtn);
    // If the printer object is destroyed, the dialog closes as cancelled.
    connect(printer, &QObject::destroyed, this, &QDialog::reject);
}

PrintingOptionsDialog::~PrintingOptionsDialog()
{
    delete ui;
}

void PrintingOptionsDialog::fillPrintDataTypes()
{
    // Each entry's first member is the shown text and its second the number kept as item data.
    for (const Printer::PrintDataType &type : m_printer->printDataTypes())
        ui->PrintDataTypeComboBox->addItem(type.first, type.second);
    // activated fires only on user choices, not on the setCurrentIndex below, so the first refill
    // is done by calling updateDataTypeOptions directly.
    connect(ui->PrintDataTypeComboBox, QOverload<int>::of(&QComboBox::activated), this,
            &PrintingOptionsDialog::onClickPrintDataType);

    const int stored = m_printer->printDataType();
    const int index = ui->PrintDataTypeComboBox->findData(stored);
    // A stored type that is not in the list leaves the speed, density and resolution fields as the
    // form made them.
    if (index >= 0) {
        ui->PrintDataTypeComboBox->setCurrentIndex(index);
        updateDataTypeOptions(stored);
    }
}

void PrintingOptionsDialog::fillDuplexModes()
{
    const QMap<int, QString> texts = {{QPrinter::DuplexNone, tr("Duplex None")},
                                      {QPrinter::DuplexAuto, tr("Duplex Auto")},
                                      {QPrinter::DuplexLongSide, tr("Duplex Long Side")},
                                      {QPrinter::DuplexShortSide, tr("Duplex Short Side")}};
    for (QPrinter::DuplexMode mode : m_printer->duplexModes())
        ui->duplexModeComboBox->addItem(texts.value(mode), int(mode));
    // A mode without a text of its own shows no choice.
    const QString current = texts.value(m_printer->duplexMode());
    // findText selects the first item with that text.
    ui->duplexModeComboBox->setCurrentIndex(current.isEmpty() ? -1 : ui->duplexModeComboBox->findText(current));
}

void PrintingOptionsDialog::updateDataTypeOptions(int printDataType)
{
    const QStringList speeds = speedChoices(printDataType);
    const QStringList densities = densityChoices(printDataType);

    // Clearing first means a type without choices ends with empty, disabled fields.
    ui->printSpeedComboBox->clear();
    ui->printDensityComboBox->clear();
    ui->resolutionLineEdit->clear();

    const bool labelLanguage = !speeds.isEmpty();
    if (labelLanguage && m_printer) {
        // indexOf gives -1 for a stored value not in the list, and setCurrentIndex(-1) leaves the
        // box blank: a stored speed "7" under type 2 shows nothing, and OK would then store an
        // empty text.
        const int speedIndex = speeds.indexOf(m_printer->printSpeed());
        const int densityIndex = densities.indexOf(m_printer->printDensity());
        ui->resolutionLineEdit->setText(QString::number(m_printer->resolution()));
        ui->printSpeedComboBox->addItems(speeds);
        ui->printDensityComboBox->addItems(densities);
        ui->printSpeedComboBox->setCurrentIndex(speedIndex);
        ui->printDensityComboBox->setCurrentIndex(densityIndex);
    }
    for (QWidget *field : std::initializer_list<QWidget *>{ui->printSpeedComboBox, ui->printDensityComboBox,
                                                           ui->resolutionLineEdit}) {
        field->setEnabled(labelLanguage);
        field->update();
    }
}

void PrintingOptionsDialog::moveOffsetMarker(const QPoint &step)
{
    // Nothing moves and nothing is written once the printer is gone.
    if (!m_printer)
        return;
    ui->backgroundLabel->move(ui->backgroundLabel->pos() + step);
    const QPointF offset = m_printer->offset() + QPointF(step) * OffsetStepMillimetres;
    // Written immediately, so Cancel does not undo it.
    m_printer->setOffset(offset);
    ui->horizontalOffset->setText(millimetreText(offset.x()));
    ui->verticalOffset->setText(millimetreText(offset.y()));
}

void PrintingOptionsDialog::showOffset()
{
    if (!m_printer)
        return;
    const QPointF offset = m_printer->offset();
    ui->horizontalOffset->setText(millimetreText(offset.x()));
    ui->verticalOffset->setText(millimetreText(offset.y()));
    // The marker sits 2 px per whole millimetre from its form position: an offset of (2.0, -1.0)
    // mm places it at the origin plus (4, -2).
    ui->backgroundLabel->move(markerOrigin + QPoint(qRound(offset.x()), qRound(offset.y())) * 2);
}

// Negative x moves left and negative y moves up, matching both the marker and the stored offset.
void PrintingOptionsDialog::onClickLeftOffsetButton()
{
    moveOffsetMarker(QPoint(-1, 0));
}

void PrintingOptionsDialog::onClickRightOffsetButton()
{
    moveOffsetMarker(QPoint(1, 0));
}

void PrintingOptionsDialog::onClickTopOffsetButton()
{
    moveOffsetMarker(QPoint(0, -1));
}

void PrintingOptionsDialog::onClickBottomOffsetButton()
{
    moveOffsetMarker(QPoint(0, 1));
}

void PrintingOptionsDialog::onClickResetOffsetBtn()
{
    if (!m_printer)
        return;
    // Reset is stored immediately, like the arrow steps, before the marker and texts are redrawn.
    m_printer->setOffset(QPointF(0, 0));
    showOffset();
}

void PrintingOptionsDialog::onClickNormalSizeBtn()
{
    // Only the flag read by onClickFinishBtn and the field state change; the typed percentage is
    // kept.
    customScale = false;
    ui->customScaleText->setEnabled(false);
}

void PrintingOptionsDialog::onClickCustomSizeBtn()
{
    customScale = true;
    ui->customScaleText->setEnabled(true);
}

void PrintingOptionsDialog::onClickPrintDataType()
{
    // The item data is the type's number from fillPrintDataTypes.
    updateDataTypeOptions(ui->PrintDataTypeComboBox->currentData().toInt());
}

void PrintingOptionsDialog::onClickFinishBtn()
{
    if (!m_printer) {
        // A printer that is gone is not written to.
        reject();
        return;
    }
    Printer *printer = m_printer;

    if (customScale) {
        // A text that is not a positive number keeps the stored scale.
        bool ok = false;
        // The text is a percentage: "85.5" stores 0.855, while "abc" or "0" keeps the stored
        // scale.
        const double percent = ui->customScaleText->text().toDouble(&ok);
        if (ok && percent > 0)
            printer->setPageScale(percent / 100);
    } else {
        printer->setPageScale(1.0);
    }
    // Read once so the same type is stored and used to refill the fields below.
    const int printDataType = ui->PrintDataTypeComboBox->currentData().toInt();

    printer->setNeedTopLogo(!ui->topLogoCheckBox->isChecked());
    printer->setNeedBottomLogo(!ui->bottomLogoCheckBox->isChecked());
    printer->setAutoOrientation(ui->autoPageOrientation->isChecked());
    printer->setForceNoPageMargins(ui->forceNoPageMarginsCheckBox->isChecked());
    printer->setAutoPageSize(ui->autoPageSizeCheckBox->isChecked());
    printer->setRotate(ui->rotateComboBox->currentData().toInt());
    printer->setPrintDataType(printDataType);
    // For a type without these fields the resolution field is empty, and toInt stores 0; speed and
    // density then store empty texts.
    printer->setResolution(ui->resolutionLineEdit->text().toInt());
    printer->setPrintSpeed(ui->printSpeedComboBox->currentText());
    printer->setPrintDensity(ui->printDensityComboBox->currentText());
    printer->setOrientation(ui->orientationComboBox->currentData().toInt());
    // Duplex stays a choice of this run: the driver's own default returns
    // when the printer is initialised again.
    printer->setDefaultDuplexMode(ui->duplexModeComboBox->currentData().toInt());
    printer->setFontEmbedding(ui->fontEmbeddingEnabledCheckBox->isChecked());

    // Refills the dependent fields from the values just stored.
    updateDataTypeOptions(printDataType);
    // sync comes after every setter above, so it covers all of them.
    printer->sync();
    accept();
}
