// Reads the input as the byte stream of a template worker's channel, cut
// into the pieces a pipe might give (the first byte sets their size), in
// both directions: as answers the client reads (frames, then the answer
// and its markup decoded) and as runs a worker reads and serves (with a
// fixed template that writes what it was given: what varies is what the
// channel carries, "_context", "_config" and the data). Every length,
// nesting and number comes from the input.

#include "fuzz_qt_init.h"
#include "template_worker_engine.h"
#include "template_worker_messages.h"

#include <QCborArray>
#include <QCborMap>

#include <cstdint>

namespace {

const int kMaxFrames = 8;
const QString kEcho = QStringLiteral("template_echo");
const QString kEchoProgram = QStringLiteral(
    "template_echo = {run: function(_data, _out) {"
    " _out.append(JSON.stringify([_data, _config, _context.documentNumber, _context.taskStartTime])); }};");

QList<QByteArray> frames(const QByteArray &input)
{
    if (input.isEmpty())
        return {};
    const int piece = 1 + (quint8(input.at(0)) % 64) * 97;
    TemplateWorkerMessages::Reader reader;
    QList<QByteArray> bodies;
    for (int at = 1; at < input.size() && !reader.failed(); at += piece) {
        reader.append(input.mid(at, piece));
        QByteArray body;
        while (bodies.size() < kMaxFrames && reader.nextBody(&body))
            bodies.append(body);
    }
    return bodies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    // One engine serves every input, as a worker serves its runs.
    static TemplateWorkerEngine runner;
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), int(size));
    for (const QByteArray &body : frames(input)) {
        QCborMap answer;
        QByteArray markup;
        TemplateWorkerMessages::readAnswer(body, &answer, &markup);

        QCborMap request;
        if (!TemplateWorkerMessages::parse(body, &request) || runner.exhausted())
            continue;
        namespace Run = TemplateWorkerMessages::Run;
        request.insert(Run::Templates, QCborArray{QCborMap{{Run::Name, kEcho}, {Run::Program, kEchoProgram}}});
        request.insert(Run::Main, kEcho);
        request.insert(Run::TimeLimitMs, 200);
        QByteArray written;
        runner.run(request, &written);
    }
    return 0;
}
