#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QLatin1String>

// What the client and a template worker say to each other over the
// worker's standard streams: CBOR maps, each after its length in four bytes
// (big-endian). The client sends one run and waits for its answer before
// the next.
namespace TemplateWorkerMessages {

// A run: the templates to define (imports first), the one to run, its data
// and the task's "_context" and "_config".
namespace Run {
constexpr QLatin1String Id("id");
constexpr QLatin1String Remove("remove");     // names whose globals go first
constexpr QLatin1String Templates("templates"); // [{name, program?}] in order
constexpr QLatin1String Name("name");
constexpr QLatin1String Program("program");
constexpr QLatin1String Main("main");
constexpr QLatin1String Data("data");
constexpr QLatin1String Task("task"); // a new value makes a new "_context"
constexpr QLatin1String DocumentNumber("documentNumber");
constexpr QLatin1String DocumentCount("documentCount");
constexpr QLatin1String StartTime("startTime");
constexpr QLatin1String Config("config");
constexpr QLatin1String TimeLimitMs("timeLimitMs");
} // namespace Run

// The answer: the markup, or what failed.
namespace Answer {
constexpr QLatin1String Id("id");
constexpr QLatin1String Markup("markup");   // UTF-8
constexpr QLatin1String Defined("defined"); // the request's templates now defined
constexpr QLatin1String Failure("failure");
constexpr QLatin1String Template("template"); // the template whose code failed
constexpr QLatin1String Message("message");
constexpr QLatin1String Line("line");
constexpr QLatin1String ErrorKind("errorKind");
} // namespace Answer

// The kinds of failure.
namespace Failure {
constexpr QLatin1String Script("script");         // the template's code threw
constexpr QLatin1String Definition("definition"); // its program did not evaluate
constexpr QLatin1String NoRun("noRun");           // "run" is not callable
constexpr QLatin1String Time("time");
constexpr QLatin1String Memory("memory"); // an allocation failed: the worker ends
constexpr QLatin1String Engine("engine"); // the engine threw: the worker ends
constexpr QLatin1String Markup("markup");
// Told by the client, not the worker:
constexpr QLatin1String Ended("ended"); // the process ended mid-run (crash, kill)
constexpr QLatin1String Unreadable("unreadable");
constexpr QLatin1String NotStarted("notStarted");
} // namespace Failure

// Largest message either side takes: the largest markup and room for the
// rest. Anything longer means a worker gone wrong.
constexpr int MaximumMessageBytes = 80 * 1024 * 1024;

constexpr int LengthBytes = 4;

QByteArray frame(const QCborMap &message);
// The length a frame's first LengthBytes announce; -1 past the largest.
int bodyLength(const char *lengthBytes);
// False when the body is not a CBOR map.
bool parse(const QByteArray &body, QCborMap *message);

// Takes the bytes of a stream as they come and gives back whole messages.
class Reader
{
public:
    void append(const QByteArray &bytes) { m_buffer += bytes; }
    // False when no whole message is there yet, or when the stream went
    // wrong (failed() tells).
    bool next(QCborMap *message);
    bool failed() const { return m_failed; }

private:
    QByteArray m_buffer;
    bool m_failed = false;
};

} // namespace TemplateWorkerMessages
