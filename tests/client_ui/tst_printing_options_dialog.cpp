/*
 * Tests the printing options dialog against a fake printer and the shared settings store. It
 * checks what the dialog shows on opening, what OK writes back, and what Cancel or a vanished
 * printer leaves behind. Each test opens a fresh dialog on m_printer, drives its child widgets by
 * object name, and reads the outcome from the printer or from the store under the printer's
 * encoded group. init empties the store and builds a printer offering every driver type and duplex
 * mode; peerPrinter swaps in one offering none. Choices reach the printer through OK, while the
 * offset buttons write at each click.
 */
#include "configuration.h"
#include "find_child.h"
#include "fake_printer.h"
#include "printing_config.h"
#include "printing_options_dialog.h"
#include "settings_store.h"
#include "temp_program_folder.h"
#include "test_pictures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QValidator>
#include <QtTest>

#include <memory>

namespace {

const QString PrinterName = QStringLiteral("Label printer");

SettingsStore *settings()
{
    return Configuration::instance()->settings();
}

QString key(const QString &name)
{
    // Keys sit under the printer's name encoded by AbstractConfig, so a test can look up exactly
    // what the dialog wrote.
    return AbstractConfig::encodeGroupName(PrinterName) + QLatin1Char('/') + name;
}

QStringList itemTexts(QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// A user's choice in a combo box: current item, then activated.
void choose(QComboBox *combo, int index)
{
    // setCurrentIndex alone does not emit activated, which Qt sends only for user interaction, so
    // the signal is raised by hand to reach the dialog's handler.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

} // namespace

class TestPrintingOptionsDialog : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    // Owned here so a test can destroy it while a dialog is open, as printerGoneClosesTheDialog
    // does; the dialog gets only the raw pointer.
    std::unique_ptr<FakePrinter> m_printer;

    std::unique_ptr<PrintingOptionsDialog> openDialog()
    {
        // Each call builds a new dialog that reads the printer's current values; reassigning the
        // returned pointer is how tests reopen it.
        return std::make_unique<PrintingOptionsDialog>(PrinterName, m_printer.get());
    }

    void clickOk(PrintingOptionsDialog *dialog)
    {
        child<QPushButton>(dialog, "PrinterFinishButton")->click();
        // OK must accept even when the scale text is invalid, which scaleTextThatIsNoScale relies
        // on.
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    }

private slots:
    void init()
    {
        // Removing the empty key is how each test starts on an empty store;
        // cancelStoresNothingButOffsets and printerGoneClosesTheDialog check for no keys at all.
        settings()->remove(QString());
        // Offering every driver type and duplex mode gives the combos their full lists, as
        // opensOnTheStoredOptions checks.
        m_printer = std::make_unique<FakePrinter>(PrinterName, FakePrinter::driverTypes(),
                                                  FakePrinter::allDuplexModes());
    }

    void cleanup()
    {
        m_printer.reset();
    }

    void opensOnTheStoredOptions()
    {
        // The stored type is the combo index: 2 is the third entry of the list checked below,
        // TSPL.
        m_printer->setPrintDataType(2);
        m_printer->setPrintSpeed(QStringLiteral("4"));
        m_printer->setPrintDensity(QStringLiteral("8"));
        m_printer->setResolution(300);
        // Orientation 1 is shown as the landscape entry.
        m_printer->setOrientation(1);
        m_printer->setAutoOrientation(false);
        m_printer->setDefaultDuplexMode(QPrinter::DuplexLongSide);
        auto dialog = openDialog();

        QCOMPARE(dialog->windowTitle(), PrinterName + QStringLiteral(" Printing Options"));
        // The dialog opens at this fixed size, with no context help button in its title bar.
        QCOMPARE(dialog->size(), QSize(632, 441));
        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(itemTexts(child<QComboBox>(dialog.get(), "PrintDataTypeComboBox")),
                 QStringList({"RAW", "Image", "TSPL", "ZPL"}));
        QCOMPARE(child<QComboBox>(dialog.get(), "PrintDataTypeComboBox")->currentText(), QStringLiteral("TSPL"));
        QCOMPARE(child<QComboBox>(dialog.get(), "orientationComboBox")->currentText(),
                 QStringLiteral("Long Side First(Landscape)"));
        QVERIFY(!child<QCheckBox>(dialog.get(), "autoPageOrientation")->isChecked());
        // Checked although font embedding was never set here, so the printer's value starts on.
        QVERIFY(child<QCheckBox>(dialog.get(), "fontEmbeddingEnabledCheckBox")->isChecked());
        QCOMPARE(itemTexts(child<QComboBox>(dialog.get(), "duplexModeComboBox")),
                 QStringList({"Duplex None", "Duplex Auto", "Duplex Long Side", "Duplex Short Side"}));
        QCOMPARE(child<QComboBox>(dialog.get(), "duplexModeComboBox")->currentText(), QStringLiteral("Duplex Long Side"));
        QCOMPARE(itemTexts(child<QComboBox>(dialog.get(), "rotateComboBox")), QStringList({"0", "90", "180"}));
        QCOMPARE(child<QLabel>(dialog.get(), "horizontalOffset")->text(), QStringLiteral("0.0 mm"));

        // Also saves a picture of the opened dialog under this name.
        QVERIFY(TestPictures::saveWidget(dialog.get(), QStringLiteral("printing_options_dialog")));
    }

    void scaleRoundTrip()
    {
        auto dialog = openDialog();
        auto *scaleText = child<QLineEdit>(dialog.get(), "customScaleText");
        QVERIFY(child<QRadioButton>(dialog.get(), "normalSizeRadioButton")->isChecked());
        // The scale shows as a percentage with two decimals: a factor of 1.0 reads 100.00.
        QCOMPARE(scaleText->text(), QStringLiteral("100.00"));
        QVERIFY(!scaleText->isEnabled());

        child<QRadioButton>(dialog.get(), "CustomSizeRadioButton")->click();
        QVERIFY(scaleText->isEnabled());
        scaleText->setText(QStringLiteral("85"));
        clickOk(dialog.get());
        // The typed percentage 85 is stored as the factor 0.85.
        QCOMPARE(m_printer->pageScale(), 0.85);

        dialog = openDialog();
        QVERIFY(child<QRadioButton>(dialog.get(), "CustomSizeRadioButton")->isChecked());
        // Reopened on 0.85, the custom size is chosen again and the text reads 85.00.
        QCOMPARE(child<QLineEdit>(dialog.get(), "customScaleText")->text(), QStringLiteral("85.00"));
        QVERIFY(child<QLineEdit>(dialog.get(), "customScaleText")->isEnabled());

        child<QRadioButton>(dialog.get(), "normalSizeRadioButton")->click();
        clickOk(dialog.get());
        // Normal size stores 1.0 whatever the text field held.
        QCOMPARE(m_printer->pageScale(), 1.0);
    }

    void scaleTextThatIsNoScale_data()
    {
        QTest::addColumn<QString>("text");
        // Each row is text that the field's validator does not accept as a scale.
        QTest::newRow("zero") << "0";
        QTest::newRow("empty") << "";
        QTest::newRow("letters") << "abc";
        QTest::newRow("negative") << "-20";
    }

    void scaleTextThatIsNoScale()
    {
        QFETCH(QString, text);
        m_printer->setPageScale(0.85);
        auto dialog = openDialog();
        auto *scaleText = child<QLineEdit>(dialog.get(), "customScaleText");

        // The field never accepts it as a scale; "0" and "" may stand in it
        // unfinished when OK is clicked.
        QString candidate = text;
        int position = 0;
        // Position 0 is only needed by validate's signature; the check is on the whole text.
        QVERIFY(scaleText->validator()->validate(candidate, position) != QValidator::Acceptable);

        scaleText->setText(text);
        clickOk(dialog.get());
        // OK keeps the printer's previous 0.85 instead of storing the text.
        QCOMPARE(m_printer->pageScale(), 0.85);
    }

    void logoBoxesAreInverted()
    {
        auto dialog = openDialog();
        // Both logo boxes start checked.
        QVERIFY(child<QCheckBox>(dialog.get(), "topLogoCheckBox")->isChecked());
        QVERIFY(child<QCheckBox>(dialog.get(), "bottomLogoCheckBox")->isChecked());
        child<QCheckBox>(dialog.get(), "bottomLogoCheckBox")->setChecked(false);
        clickOk(dialog.get());

        QVERIFY(settings()->contains(key(QStringLiteral("needTopLogo"))));
        // The bottom box drives needTopLogo: unchecking it turned the top logo off, left the
        // bottom one on, and wrote the needTopLogo key.
        QCOMPARE(m_printer->needTopLogo(), false);
        QCOMPARE(m_printer->needBottomLogo(), true);
        dialog = openDialog();
        // Reopened, the bottom box again shows needTopLogo as false.
        QVERIFY(!child<QCheckBox>(dialog.get(), "bottomLogoCheckBox")->isChecked());
    }

    // The switch no longer acts: it is shown as such, on the stored value,
    // which OK keeps as it was.
    void fontEmbeddingIsShownWithoutEffect_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void fontEmbeddingIsShownWithoutEffect()
    {
        QFETCH(bool, stored);
        m_printer->setFontEmbedding(stored);
        auto dialog = openDialog();
        auto *box = child<QCheckBox>(dialog.get(), "fontEmbeddingEnabledCheckBox");
        // The box is disabled, and its tooltip says it has no effect.
        QVERIFY(!box->isEnabled());
        QVERIFY(box->toolTip().contains(QStringLiteral("no effect")));
        QCOMPARE(box->isChecked(), stored);
        clickOk(dialog.get());
        QCOMPARE(m_printer->fontEmbedding(), stored);
        // OK still writes the stored value to the fontEmbedding key.
        QCOMPARE(settings()->value(key(QStringLiteral("fontEmbedding"))).toBool(), stored);
    }

    void offsetsAreStoredAtEachClick()
    {
        auto dialog = openDialog();
        auto *marker = child<QLabel>(dialog.get(), "backgroundLabel");
        // The marker's position before any click, to measure its moves against.
        const QPoint origin = marker->pos();
        // Three right clicks at 0.5 mm each give 1.5 mm; the top click below gives -0.5 mm
        // vertically.
        for (int i = 0; i < 3; ++i)
            child<QPushButton>(dialog.get(), "rightOffsetBtn")->click();
        child<QPushButton>(dialog.get(), "topOffsetBtn")->click();

        QCOMPARE(settings()->value(key(QStringLiteral("horizontalOffset"))).toDouble(), 1.5);
        QCOMPARE(settings()->value(key(QStringLiteral("verticalOffset"))).toDouble(), -0.5);
        QCOMPARE(child<QLabel>(dialog.get(), "horizontalOffset")->text(), QStringLiteral("1.5 mm"));
        QCOMPARE(child<QLabel>(dialog.get(), "verticalOffset")->text(), QStringLiteral("-0.5 mm"));
        // Each click moves the marker 1 px in its direction: 3 right and 1 up.
        QCOMPARE(marker->pos(), origin + QPoint(3, -1));

        child<QPushButton>(dialog.get(), "PrinterCancelButton")->click();
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        // Cancel rejects, yet the offset written at the clicks stays on the printer.
        QCOMPARE(m_printer->offset(), QPointF(1.5, -0.5));

        // Reopened, the marker stands 2 px per whole millimetre off its
        // origin (1.5 and -0.5 round to 2 and 0).
        dialog = openDialog();
        marker = child<QLabel>(dialog.get(), "backgroundLabel");
        QCOMPARE(marker->pos(), origin + QPoint(4, 0));
        child<QPushButton>(dialog.get(), "leftOffsetBtn")->click();
        child<QPushButton>(dialog.get(), "bottomOffsetBtn")->click();
        // From (1.5, -0.5), one left and one bottom click give (1.0, 0.0), written at once without
        // OK.
        QCOMPARE(m_printer->offset(), QPointF(1.0, 0.0));

        child<QPushButton>(dialog.get(), "resetOffsetBtn")->click();
        QCOMPARE(settings()->value(key(QStringLiteral("horizontalOffset"))).toDouble(), 0.0);
        // Reset keeps both keys, writing the horizontal one as 0, and zeroes the printer's offset.
        QVERIFY(settings()->contains(key(QStringLiteral("verticalOffset"))));
        QCOMPARE(m_printer->offset(), QPointF(0, 0));
        // The marker returns to the origin, not to its reopened position of origin plus (4, 0).
        QCOMPARE(marker->pos(), origin);
        QCOMPARE(child<QLabel>(dialog.get(), "horizontalOffset")->text(), QStringLiteral("0.0 mm"));
    }

    void speedAndDensityFollowTheDataType()
    {
        m_printer->setPrintDataType(2);
        m_printer->setPrintSpeed(QStringLiteral("4"));
        m_printer->setPrintDensity(QStringLiteral("8"));
        m_printer->setResolution(300);
        auto dialog = openDialog();
        auto *types = child<QComboBox>(dialog.get(), "PrintDataTypeComboBox");
        auto *speed = child<QComboBox>(dialog.get(), "printSpeedComboBox");
        auto *density = child<QComboBox>(dialog.get(), "printDensityComboBox");
        auto *resolution = child<QLineEdit>(dialog.get(), "resolutionLineEdit");

        // TSPL offers twelve speeds and sixteen densities counted from 0.
        QCOMPARE(itemTexts(speed), QStringList({"1", "1.5", "2", "2.5", "3", "3.5", "4", "5", "6", "8", "10", "12"}));
        QCOMPARE(density->count(), 16);
        QCOMPARE(density->itemText(0), QStringLiteral("0"));
        QCOMPARE(speed->currentText(), QStringLiteral("4"));
        QCOMPARE(density->currentText(), QStringLiteral("8"));
        QCOMPARE(resolution->text(), QStringLiteral("300"));
        // All three fields are enabled for TSPL.
        QVERIFY(speed->isEnabled() && density->isEnabled() && resolution->isEnabled());

        // A choice that is not stored yet is forgotten at the next switch.
        speed->setCurrentIndex(0);
        // Switching to ZPL (3) rebuilds both lists and selects the printer's stored 4 and 8 again,
        // dropping the unstored speed at index 0.
        choose(types, 3);
        // ZPL offers fourteen speeds and thirty densities, counted from 1.
        QCOMPARE(speed->count(), 14);
        QCOMPARE(density->count(), 30);
        QCOMPARE(density->itemText(0), QStringLiteral("1"));
        QCOMPARE(speed->currentText(), QStringLiteral("4"));
        QCOMPARE(density->currentText(), QStringLiteral("8"));

        choose(types, 0);
        // RAW offers no speed or density, empties the resolution field and disables all three.
        QCOMPARE(speed->count(), 0);
        QCOMPARE(density->count(), 0);
        QVERIFY(resolution->text().isEmpty());
        QVERIFY(!speed->isEnabled() && !density->isEnabled() && !resolution->isEnabled());

        clickOk(dialog.get());
        QCOMPARE(m_printer->printDataType(), 0);
        QCOMPARE(m_printer->printSpeed(), QString());
        QCOMPARE(m_printer->printDensity(), QString());
        // Type 0 is stored with empty speed and density, but the empty resolution field leaves 300
        // in place.
        QCOMPARE(m_printer->resolution(), 300);
    }

    void unstoredSpeedShowsNoChoice()
    {
        m_printer->setPrintDataType(3);
        m_printer->setPrintDensity(QStringLiteral("0"));
        auto dialog = openDialog();
        // No speed is stored, so nothing is selected.
        QCOMPARE(child<QComboBox>(dialog.get(), "printSpeedComboBox")->currentIndex(), -1);
        // "0" is no ZPL density.
        QCOMPARE(child<QComboBox>(dialog.get(), "printDensityComboBox")->currentIndex(), -1);
        child<QLineEdit>(dialog.get(), "resolutionLineEdit")->setText(QStringLiteral("600"));
        clickOk(dialog.get());
        QCOMPARE(m_printer->printSpeed(), QString());
        QCOMPARE(m_printer->printDensity(), QString());
        // Combos with nothing selected store empty strings, while the typed resolution 600 is
        // stored.
        QCOMPARE(m_printer->resolution(), 600);
    }

    void peerPrinter()
    {
        // A peer printer with no driver types and only DuplexNone.
        m_printer = std::make_unique<FakePrinter>(PrinterName, QList<Printer::PrintDataType>(),
                                                  QList<QPrinter::DuplexMode>{QPrinter::DuplexNone});
        m_printer->setPrintDataType(3);
        m_printer->setPrintSpeed(QStringLiteral("4"));
        m_printer->setResolution(300);
        m_printer->setDefaultDuplexMode(QPrinter::DuplexLongSide);
        auto dialog = openDialog();

        // With no driver types, the type combo stays empty even though type 3 is stored.
        QCOMPARE(child<QComboBox>(dialog.get(), "PrintDataTypeComboBox")->count(), 0);
        QCOMPARE(itemTexts(child<QComboBox>(dialog.get(), "duplexModeComboBox")), QStringList{"Duplex None"});
        for (const char *name : {"printSpeedComboBox", "printDensityComboBox"}) {
            QCOMPARE(child<QComboBox>(dialog.get(), name)->count(), 0);
            // The speed and density combos stay enabled though empty, unlike under RAW.
            QVERIFY(child<QComboBox>(dialog.get(), name)->isEnabled());
        }
        // The stored resolution 300 is not shown, yet the field stays editable.
        QVERIFY(child<QLineEdit>(dialog.get(), "resolutionLineEdit")->text().isEmpty());
        QVERIFY(child<QLineEdit>(dialog.get(), "resolutionLineEdit")->isEnabled());

        clickOk(dialog.get());
        // The empty type combo stores 0, while the hidden resolution 300 survives OK.
        QCOMPARE(settings()->value(key(QStringLiteral("printDataType"))).toInt(), 0);
        QCOMPARE(m_printer->printSpeed(), QString());
        QCOMPARE(m_printer->resolution(), 300);
        // The stored long side default is not offered, so DuplexNone is what OK stores.
        QCOMPARE(m_printer->duplexMode(), int(QPrinter::DuplexNone));
    }

    void duplexStaysInMemory()
    {
        auto dialog = openDialog();
        QCOMPARE(child<QComboBox>(dialog.get(), "duplexModeComboBox")->currentText(), QStringLiteral("Duplex None"));
        // Index 2 is Duplex Long Side in the full list.
        child<QComboBox>(dialog.get(), "duplexModeComboBox")->setCurrentIndex(2);
        clickOk(dialog.get());

        QCOMPARE(m_printer->duplexMode(), int(QPrinter::DuplexLongSide));
        QSettings file(settings()->fileName(), QSettings::IniFormat);
        QVERIFY(file.contains(key(QStringLiteral("fontEmbedding"))));
        // The duplex mode reaches the printer but not the settings file, though OK did write other
        // keys such as fontEmbedding.
        QVERIFY(!file.contains(key(QStringLiteral("duplexMode"))));
        // After a restart the printer is back on its own default.
        QCOMPARE(PrintingConfig(PrinterName, settings()).duplexMode(), int(QPrinter::DuplexNone));
    }

    void unknownDuplexModeShowsNoChoice()
    {
        // 7 matches none of the listed modes.
        m_printer->setDefaultDuplexMode(7);
        auto dialog = openDialog();
        QCOMPARE(child<QComboBox>(dialog.get(), "duplexModeComboBox")->currentIndex(), -1);
        clickOk(dialog.get());
        // With nothing selected, OK stores 0.
        QCOMPARE(m_printer->duplexMode(), 0);
    }

    void rotation_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shownIndex");
        QTest::addColumn<int>("chosenIndex");
        QTest::addColumn<int>("expected");
        // Rotation is stored as the combo index, not in degrees: choosing 180 (index 2) stores 2.
        QTest::newRow("180 stores 2") << 0 << 0 << 2 << 2;
        QTest::newRow("90 shown") << 1 << 1 << 1 << 1;
        // A stored 5 matches no item; leaving nothing selected stores 0.
        QTest::newRow("stored 5 stores 0") << 5 << -1 << -1 << 0;
    }

    void rotation()
    {
        QFETCH(int, stored);
        QFETCH(int, shownIndex);
        QFETCH(int, chosenIndex);
        QFETCH(int, expected);
        m_printer->setRotate(stored);
        auto dialog = openDialog();
        auto *rotate = child<QComboBox>(dialog.get(), "rotateComboBox");
        QCOMPARE(rotate->currentIndex(), shownIndex);
        // Setting -1 keeps the selection empty for the last row.
        rotate->setCurrentIndex(chosenIndex);
        clickOk(dialog.get());
        QCOMPARE(m_printer->rotate(), expected);
    }

    void cancelStoresNothingButOffsets()
    {
        auto dialog = openDialog();
        child<QCheckBox>(dialog.get(), "topLogoCheckBox")->setChecked(false);
        child<QComboBox>(dialog.get(), "rotateComboBox")->setCurrentIndex(2);
        child<QPushButton>(dialog.get(), "PrinterCancelButton")->click();
        // Cancel after changing the top logo and the rotation leaves no key at all; no offset
        // button was clicked here.
        QVERIFY(settings()->allKeys().isEmpty());
    }

    void printerGoneClosesTheDialog()
    {
        auto dialog = openDialog();
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        // Destroying the printer finishes the open dialog with Rejected, exactly once.
        m_printer.reset();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));

        child<QPushButton>(dialog.get(), "rightOffsetBtn")->click();
        child<QPushButton>(dialog.get(), "PrinterFinishButton")->click();
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        // After that, clicks on an offset button and on OK neither accept nor write any key.
        QVERIFY(settings()->allKeys().isEmpty());
    }
};

QTEST_MAIN(TestPrintingOptionsDialog)
#include "tst_printing_options_dialog.moc"
