// Reads the input as a template and what it runs on, split at NUL bytes: the
// template text, the JSON data, then the bodies of the templates and scripts
// it imports and includes, in the order they are asked for. The template is
// compiled and run as a task runs it, with a short time limit: the compiler,
// the script engine and the engine's guards (time, data padding, import
// cycles, output size) all see hostile text. As in the client, one engine
// and its worker serve every input: what a template leaves in it meets the
// next one (a worker per input would cost ten times the input).

#include "data_content.h"
#include "finished_run.h"
#include "fuzz_qt_init.h"
#include "global.h"
#include "print_context.h"
#include "process_bounds.h"
#include "template.h"
#include "template_engine.h"
#include "template_resource.h"
#include "template_worker_handle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QVector>
#include <QUrl>

#include <cstdlib>

namespace {

// Templates and scripts fetched for one input, the main one included.
const int kMaxDownloads = 6;
// Long enough for any honest label, short against libFuzzer's 2 s.
const int kRunTimeLimitMs = 300;

// A relative include reads the script folder: one helper lives there.
void writeScriptFolder()
{
    const QString folder = Global::programPath() + QStringLiteral("/script");
    QDir().mkpath(folder);
    QFile helper(folder + QStringLiteral("/helper.js"));
    if (helper.open(QIODevice::WriteOnly))
        helper.write("function pad(s, n) { s = String(s); while (s.length < n) s = '0' + s; return s; }\n");
}

// As a task walks a content's templates: each URL once, imports after the
// template that names them.
void collectDependencies(TemplateEngine &engine, TemplateResource *resource, QVector<RemoteResource *> &missing,
                         QSet<QUrl> &visited)
{
    if (visited.contains(resource->url()))
        return;
    visited.insert(resource->url());
    Template *loaded = engine.loadTemplate(resource);
    if (!loaded)
        return;
    missing += loaded->pendingResources();
    for (TemplateResource *imported : loaded->templateResources())
        collectDependencies(engine, imported, missing, visited);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    static const bool ready = [] {
        writeScriptFolder();
        TemplateEngine::setRunTimeLimitMs(kRunTimeLimitMs);
#ifdef ZR_TEMPLATE_WORKER
        TemplateWorkerHandle::setProgram(QStringLiteral(ZR_TEMPLATE_WORKER));
#endif
        return true;
    }();
    Q_UNUSED(ready)

    // A copy: the engine keeps template bytes beyond this input.
    const QByteArray input(reinterpret_cast<const char *>(bytes), int(size));
    QList<QByteArray> parts = input.split('\0');
    const QByteArray source = parts.takeFirst();
    const QJsonObject data = parts.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(parts.takeFirst()).object();

    const QUrl url(QStringLiteral("https://templates.test/main.tpl"));
    static auto *engine = new TemplateEngine;
    static auto *context = new PrintContext(2);
    context->setDocumentNumber(1);

    DataContent content(url, data);
    content.templateResource()->setData(source);
    // Rounds of downloads as a task makes them; each body is the next part.
    int downloads = 1;
    for (;;) {
        QVector<RemoteResource *> missing;
        QSet<QUrl> visited;
        collectDependencies(*engine, content.templateResource(), missing, visited);
        if (missing.isEmpty() || downloads >= kMaxDownloads)
            break;
        for (RemoteResource *resource : missing) {
            resource->setData(downloads < kMaxDownloads && !parts.isEmpty() ? parts.takeFirst() : QByteArray(""));
            ++downloads;
        }
    }
    const FinishedRun run = finishedRun(*engine, &content, *context);
    // A sanitized worker past its memory bound fails the run as such, so a
    // worker that went away mid-run crashed: its sanitizer's report is on the
    // standard error above, and libFuzzer keeps the input that did it.
    if (ProcessBounds::sanitized() && run.error.error().detail().contains(QLatin1String("was replaced")))
        std::abort();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
