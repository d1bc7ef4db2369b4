/*
 * MarkupTask builds its task data from markup strings, one document each, its ID the markup's
 * index. Its constructor calls start, then loads each document's pages from the markup of its
 * contents and keeps whether every load succeeded. init, render and transit do nothing, and fail
 * only records the error. PlainRender is a Render whose render always returns true.
 */
#pragma once

// A print task whose documents come from ready page markup, read into pages
// as a local task does once its templates are evaluated; and the least
// renderer that the render base can be driven with.

#include "data_content.h"
#include "print_document.h"
#include "print_task.h"
#include "printer/printer.h"
#include "render.h"

#include <QJsonObject>
#include <QSet>
#include <QStringList>

class MarkupTask : public PrintTask
{
public:
    // One document per markup text.
    MarkupTask(const QStringList &markups, Printer *printer, bool preview = false, bool desensitized = false,
               const QJsonObject &printingConfig = QJsonObject(), const QString &taskID = QStringLiteral("markup-task"))
        : PrintTask(taskData(markups, printer, preview, desensitized, printingConfig, taskID), nullptr, printer)
    {
        start();
        for (PrintDocument *document : documents()) {
            for (const DataContent *content : document->contents())
                document->addMarkup(content->printXml());
            QSet<QString> fonts;
            QByteArray fallbackImage;
            // loadPages runs before the && with m_loaded, so every document still loads after one
            // failed, and m_loaded stays false once any load failed.
            m_loaded = document->loadPages(fonts, fallbackImage) && m_loaded;
        }
    }

    bool isLoaded() const { return m_loaded; }

    bool init() override { return true; }
    void fail(const Error &error) override { setError(error); }
    void render() override {}
    void transit() override {}

private:
    static TaskData taskData(const QStringList &markups, Printer *printer, bool preview, bool desensitized,
                             const QJsonObject &printingConfig, const QString &taskID)
    {
        TaskData data;
        data.taskID = taskID;
        data.printer = printer ? printer->printerName() : QString();
        data.preview = preview;
        data.desensitized = desensitized;
        data.printingConfig = printingConfig;
        for (int i = 0; i < markups.size(); ++i) {
            DocumentData document;
            document.documentID = QString::number(i);
            // An empty markup still makes a document, with no contents, so IDs keep their index:
            // {"<page/>", ""} gives documents "0" and "1", the second empty.
            if (!markups.at(i).isEmpty())
                document.contents.append(QJsonObject{{QStringLiteral("printXML"), markups.at(i)}});
            data.documents.append(document);
        }
        return data;
    }

    // Starts true, so the conjunction in the constructor can only turn it false.
    bool m_loaded = true;
};

class PlainRender : public Render
{
public:
    using Render::Render;
    bool render() override { return true; }
};
