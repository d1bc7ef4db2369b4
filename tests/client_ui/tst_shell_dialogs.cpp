/*
 * Exercises the client's small dialogs one at a time: the about box, the bug report form, the
 * message box that carries a value and a task, the bringToFront helper, and the two picture
 * dialogs. Each slot builds its dialog on the stack or through a DialogMaker factory and checks
 * the title and flags. It checks named children, found by object name, then opens the dialog and
 * clicks or rejects it while a spy watches QDialog::finished. Dialogs that become exposed are
 * saved as pictures through TestPictures::saveWidget. initTestCase registers UploadBugMessage
 * before any spy has to store that type in a QVariant.
 */
#include "about_dialog.h"
#include "msg_box.h"
#include "printer_sell_dialog.h"
#include "qrcode_dialog.h"
#include "report_bug.h"
#include "test_pictures.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

// True while the window flags keep the context-help "?" title button; the dialogs under test are
// each expected to have cleared it.
bool hasHelpButton(const QWidget &widget)
{
    return widget.windowFlags().testFlag(Qt::WindowContextHelpButtonHint);
}

// Falls back to a marker such as "<no versioncontext>" when no child QLabel has that object name,
// so a failing QCOMPARE names the missing label instead of comparing an empty string.
QString labelText(const QWidget &widget, const char *name)
{
    const auto *label = widget.findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

} // namespace

using DialogMaker = std::function<QDialog *(QLabel **label)>;
// Registered so a QTest data column can hold a factory; each factory allocates a dialog and writes
// the dialog's picture label through the out-parameter.
Q_DECLARE_METATYPE(DialogMaker)

class TestShellDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Without this registration the spy in reportBug could not record the UploadBugMessage
        // argument of bugMessageReported.
        qRegisterMetaType<UploadBugMessage>();
        // Dialogs here carry the "?" unless they take it away.
        QVERIFY(hasHelpButton(QDialog()));
    }

    void aboutShowsThisBuild()
    {
        AboutDialog about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About VELMORA Print Agent"));
        QVERIFY(!hasHelpButton(about));
        QCOMPARE(labelText(about, "versioncontext"), QStringLiteral("0.4.9.9"));
        const QString built = labelText(about, "buildcontext");
        // The build label must follow the layout of the standard __DATE__ and __TIME__ macros: a
        // three-letter month, a two-character day padded with a space, a four-digit year and
        // hh:mm:ss.
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d{2}:\\d{2}:\\d{2}$"))
                     .match(built)
                     .hasMatch(),
                 qPrintable(built));
        const auto *icon = about.findChild<QLabel *>(QStringLiteral("printingico"));
        QVERIFY(icon && !icon->pixmap(Qt::ReturnByValue).isNull());

        // The spy is attached before open() so that the single finished emission caused by the
        // click is caught.
        QSignalSpy finished(&about, &QDialog::finished);
        about.open();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QVERIFY(TestPictures::saveWidget(&about, QStringLiteral("about_dialog")));
        // The button named pushButton accepts the dialog, so finished carries QDialog::Accepted as
        // its one argument.
        about.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    }

    void reportBug_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("reported");
        QTest::newRow("empty") << QString() << QStringList();
        // Whitespace alone counts as nothing to report, so no message is emitted.
        QTest::newRow("blank") << QStringLiteral("  \n\t \n") << QStringList();
        // Leading and trailing whitespace is trimmed, while the inner newline is kept in the
        // reported description.
        QTest::newRow("trimmed") << QStringLiteral("   Labels print twice\nafter a restart\n")
                                 << QStringList{QStringLiteral("Labels print twice\nafter a restart")};
    }

    void reportBug()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, reported);
        ReportBug dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Report Bug"));
        QVERIFY(!hasHelpButton(dialog));
        auto *editor = dialog.findChild<QPlainTextEdit *>(QStringLiteral("bugContent"));
        QVERIFY(editor);
        editor->setPlainText(typed);
        QSignalSpy messages(&dialog, &ReportBug::bugMessageReported);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.open();
        // Only rows with typed text wait for exposure and save a picture.
        if (!typed.isEmpty()) {
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QVERIFY(TestPictures::saveWidget(&dialog, QStringLiteral("report_bug")));
        }
        // One click both sends any non-blank text and accepts the dialog; blank input still closes
        // it.
        dialog.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();

        QStringList texts;
        for (const QList<QVariant> &message : qAsConst(messages))
            texts.append(message.first().value<UploadBugMessage>().description);
        QCOMPARE(texts, reported);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        // The editor is cleared only after a report was sent; blank input is left exactly as
        // typed.
        QCOMPARE(editor->toPlainText(), reported.isEmpty() ? typed : QString());
    }

    void msgBoxCarriesItsValueAndTask()
    {
        // A default-constructed box and one built with icon, title, text and buttons both start
        // with invalid data and a null task.
        MsgBox plain;
        QVERIFY(!plain.data().isValid());
        QVERIFY(!plain.task());
        MsgBox box(QMessageBox::Warning, QStringLiteral("Print failed"), QStringLiteral("Out of labels"),
                   QMessageBox::Ok);
        QVERIFY(!box.data().isValid());
        QVERIFY(!box.task());
        box.setData(QStringLiteral("P1"));
        QCOMPARE(box.data().toString(), QStringLiteral("P1"));
        QCOMPARE(box.text(), QStringLiteral("Out of labels"));
    }

    void bringToFrontShowsAndActivates()
    {
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QWidget window;
        // Another window is made active first, so the check shows that bringToFront both showed
        // and activated a hidden window that was not already active.
        bringToFront(&window);
        QVERIFY(window.isVisible());
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

    void pictureDialogs_data()
    {
        QTest::addColumn<DialogMaker>("make");
        QTest::addColumn<QString>("title");
        // Each factory creates its dialog without a parent, so the test owns it until deleteLater
        // runs.
        QTest::newRow("QR code") << DialogMaker([](QLabel **label) {
            auto *dialog = new qrcode_Dialog(nullptr);
            *label = dialog->label();
            return dialog;
        }) << QStringLiteral("QRcode");
        QTest::newRow("printer sale") << DialogMaker([](QLabel **label) {
            auto *dialog = new printer_Sell_Dialog(nullptr);
            *label = dialog->label();
            return dialog;
        }) << QStringLiteral("Printer");
    }

    void pictureDialogs()
    {
        QFETCH(DialogMaker, make);
        QFETCH(QString, title);
        QLabel *label = nullptr;
        // The QPointer guards become null once their objects are destroyed, which is how the
        // deletion is observed.
        QPointer<QDialog> dialog = make(&label);
        QPointer<QLabel> picture = label;
        // The label must be a direct child of the dialog so that it is destroyed along with it.
        QVERIFY(picture && picture->parent() == dialog);
        QCOMPARE(dialog->windowTitle(), title);
        QCOMPARE(dialog->size(), QSize(400, 300));
        QVERIFY(!hasHelpButton(*dialog));

        // As the main window opens and releases them.
        connect(dialog.data(), &QDialog::finished, dialog.data(), &QObject::deleteLater);
        dialog->open();
        dialog->reject();
        // QTRY_VERIFY spins the event loop until the posted deferred delete has run; the picture
        // label then goes with its parent.
        QTRY_VERIFY(!dialog);
        QVERIFY(!picture);
    }

    void saleDialogOffersItsAction()
    {
        printer_Sell_Dialog dialog(nullptr);
        const auto *action = dialog.findChild<QAction *>(QStringLiteral("actionGoBuy"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("goBuy"));
        // The action exists but is attached to no widget, so no menu or toolbar shows it.
        QVERIFY(action->associatedWidgets().isEmpty());
    }
};

QTEST_MAIN(TestShellDialogs)
#include "tst_shell_dialogs.moc"
