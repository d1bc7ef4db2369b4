/*
 * Checks the program's Chinese translation in two ways. First it runs lupdate over the UI source
 * folders into a scratch catalogue and requires that every text found has a finished entry in the
 * Chinese catalogue. Then it loads the compiled catalogues from resources and checks that dialogs,
 * the queue status line and Error texts come out in Chinese. readCatalogue turns both .ts files
 * into sets of "context | source | comment" keys, so the comparison is a plain set difference.
 * Pictures of the translated dialogs are saved through TestPictures.
 */
#include "configuration.h"
#include "error.h"
#include "fake_printer.h"
#include "options_dialog.h"
#include "printer/printer.h"
#include "printing_options_dialog.h"
#include "temp_program_folder.h"
#include "test_pictures.h"
#include "translation_resources.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Result of readCatalogue; a non-empty error means the file could not be opened or the XML broke
// off, and the sets then hold only what was read before that point.
struct Catalogue
{
    QSet<QString> texts;    // every text the catalogue lists
    QSet<QString> finished; // those with a finished translation
    QString error;
};

// Reads a Qt Linguist catalogue; a text is "context | source | comment".
Catalogue readCatalogue(const QString &path)
{
    Catalogue catalogue;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        catalogue.error = file.errorString();
        return catalogue;
    }
    QXmlStreamReader xml(&file);
    // Context persists across messages because a context's name element comes before its messages;
    // the other four are reset at each message start.
    QString context, source, comment, type, translation;
    while (!xml.atEnd()) {
        xml.readNext();
        const QStringRef name = xml.name();
        if (xml.isStartElement()) {
            if (name == QLatin1String("name"))
                context = xml.readElementText();
            else if (name == QLatin1String("message")) {
                // Cleared so that a message with no comment or translation does not inherit the
                // previous message's values.
                source.clear();
                comment.clear();
                type.clear();
                translation.clear();
            }
            else if (name == QLatin1String("source"))
                source = xml.readElementText();
            else if (name == QLatin1String("comment"))
                comment = xml.readElementText();
            else if (name == QLatin1String("translation")) {
                // Any type attribute, such as "unfinished", later keeps the text out of the
                // finished set.
                type = xml.attributes().value(QLatin1String("type")).toString();
                // Plural forms stand in child elements.
                translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            }
        } else if (xml.isEndElement() && name == QLatin1String("message")) {
            // Example: context QObject, source "print job error" and no comment give "QObject |
            // print job error | ", with a trailing blank.
            const QString text = context + QStringLiteral(" | ") + source + QStringLiteral(" | ") + comment;
            catalogue.texts.insert(text);
            // A translation that is only whitespace counts as missing.
            if (type.isEmpty() && !translation.trimmed().isEmpty())
                catalogue.finished.insert(text);
        }
    }
    if (xml.hasError())
        catalogue.error = xml.errorString();
    return catalogue;
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

private slots:
    void everyTextHasAChineseTranslation()
    {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString found = scratch.filePath(QStringLiteral("found.ts"));
        QProcess lupdate;
        lupdate.setProcessChannelMode(QProcess::MergedChannels);
        // ZR_UI_SOURCES is a comma-separated build macro; requiring exactly three folders makes an
        // added or dropped folder fail here instead of quietly shrinking the scan.
        const QStringList folders = QStringLiteral(ZR_UI_SOURCES).split(QLatin1Char(','));
        QCOMPARE(folders.size(), 3);
        // "-locations none" keeps file positions out of the scratch catalogue; merged channels let
        // the failure message below show both outputs.
        lupdate.start(QStringLiteral(ZR_LUPDATE), QStringList{QStringLiteral("-silent"), QStringLiteral("-locations"),
                                                              QStringLiteral("none")}
                                                      + folders + QStringList{QStringLiteral("-ts"), found});
        QVERIFY(lupdate.waitForFinished(60000));
        QVERIFY2(lupdate.exitCode() == 0, lupdate.readAll().constData());

        const Catalogue sources = readCatalogue(found);
        QVERIFY2(sources.error.isEmpty(), qPrintable(sources.error));
        // An empty scan would make the set difference below pass with nothing checked.
        QVERIFY(!sources.texts.isEmpty());
        // What the window shows from the printing pipeline and the common
        // services is found too.
        QVERIFY(sources.texts.contains(QStringLiteral("PrintTaskQueue | %1, %2 processing, %3 total. | ")));
        QVERIFY(sources.texts.contains(QStringLiteral("QObject | Download %1 failed | ")));
        QVERIFY(sources.texts.contains(QStringLiteral("QObject | print job error | ")));
        const Catalogue chinese = readCatalogue(QStringLiteral(ZR_UI_CATALOGUE));
        QVERIFY2(chinese.error.isEmpty(), qPrintable(chinese.error));

        // Only texts lacking a finished translation fail; entries present only in the Chinese
        // catalogue are ignored. Sorting keeps the failure list stable.
        QStringList missing = (sources.texts - chinese.finished).values();
        missing.sort();
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("No finished translation in ZRPrint_zh_CN.ts for:\n")
                                               + missing.join(QLatin1Char('\n'))));
    }

    void compiledCataloguesTranslate()
    {
        // The catalogues are loaded from resource paths, so initTranslationResources runs before
        // them.
        initTranslationResources();
        QTranslator program;
        QTranslator qt;
        QVERIFY(program.load(QStringLiteral(":/language/i18n/ZRPrint_zh_CN.qm")));
        QVERIFY(qt.load(QStringLiteral(":/language/i18n/qt_zh_CN.qm")));
        QCOMPARE(program.translate("OptionsDialog", "Preferences"), QStringLiteral("首选项"));
        QCOMPARE(qt.translate("QLineEdit", "&Undo"), QStringLiteral("撤消(&U)"));

        // Installed after the direct translate checks, so the dialogs built below are created with
        // Chinese active.
        QVERIFY(QCoreApplication::installTranslator(&program));
        QVERIFY(QCoreApplication::installTranslator(&qt));
        OptionsDialog options;
        QCOMPARE(options.windowTitle(), QStringLiteral("首选项"));
        QVERIFY(TestPictures::saveWidget(&options, QStringLiteral("options_dialog_zh_CN")));

        FakePrinter printer(QStringLiteral("Label printer"), FakePrinter::driverTypes(), FakePrinter::allDuplexModes());
        printer.setDefaultPrintDataType(2);
        PrintingOptionsDialog printing(QStringLiteral("Label printer"), &printer);
        // The printer name passes through unchanged and only the suffix is translated.
        QCOMPARE(printing.windowTitle(), QStringLiteral("Label printer 打印选项"));
        QVERIFY(TestPictures::saveWidget(&printing, QStringLiteral("printing_options_dialog_zh_CN")));

        // The status line and the failed-task box in Chinese; what replies
        // and records carry stays English.
        Printer queue(QStringLiteral("Office driver printer"));
        // A fresh queue reports zero processing and zero total in the translated pattern.
        QCOMPARE(queue.queueStatusMessage(), QStringLiteral("Office driver printer，0 个处理中，共 0 个。"));
        Error failed(Error::DownloadFailure);
        failed.setDetail(QT_TRANSLATE_NOOP("QObject", "Download %1 failed"), {QStringLiteral("https://t.test/a")});
        QCOMPARE(failed.translatedMessage(), QStringLiteral("下载失败"));
        QCOMPARE(failed.translatedDetail(), QStringLiteral("下载 https://t.test/a 失败"));
        // message() and detail() keep the English source texts even while a translator is
        // installed.
        QCOMPARE(failed.message(), QStringLiteral("download failure"));
        QCOMPARE(failed.detail(), QStringLiteral("Download https://t.test/a failed"));
    }
};

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
