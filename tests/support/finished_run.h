#pragma once

#include "data_content.h"
#include "print_context.h"
#include "print_document.h"
#include "template_engine.h"

#include <QEventLoop>
#include <QTimer>

// Runs a content's template and waits for the worker's answer, as tests,
// benchmarks and fuzz targets need it (the client itself never waits).
struct FinishedRun {
    QString markup;
    EvaluationError error;
};

inline FinishedRun finishedRun(TemplateEngine &engine, DataContent *content, const PrintContext &context,
                               const PrintingConfig *config = nullptr, QObject *owner = nullptr,
                               const Site &site = Site())
{
    QObject fallbackOwner;
    TemplateRun *run = engine.evaluate(content, context, config, owner ? owner : &fallbackOwner, site);
    QEventLoop loop;
    QObject::connect(run, &TemplateRun::finished, &loop, &QEventLoop::quit);
    loop.exec();
    FinishedRun result{PrintDocument::Markup(run->markup()).toString(), run->error()};
    delete run;
    return result;
}
