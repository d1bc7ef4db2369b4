#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QLatin1String>
#include <QList>

class QCborValue;

// What the client and a template worker say to each other over the
// worker's standard streams: CBOR maps, each after its length in four bytes
// (big-endian). The client sends one run and waits for its answer before
// the next. Each side checks what it reads: a frame too long, a body that
// is not a well-formed map or a value out of its range is a broken stream,
// and the reading side ends the other.
namespace TemplateWorkerMessages {

// A run: the templates to define (imports first), the one to run, its data
// and the task's "_context" and "_config".
namespace Run {
inline const QLatin1String Id("id");
inline const QLatin1String Templates("templates"); // [{name, program?}] in order
inline const QLatin1String Name("name");
inline const QLatin1String Program("program"); // given: (re)defines the name's global
inline const QLatin1String Main("main");
inline const QLatin1String Data("data"); // the content's data, a map
inline const QLatin1String Task("task"); // a new value makes a new "_context"
inline const QLatin1String DocumentNumber("documentNumber");
inline const QLatin1String DocumentCount("documentCount");
inline const QLatin1String StartTime("startTime");
inline const QLatin1String Config("config");
inline const QLatin1String TimeLimitMs("timeLimitMs");
} // namespace Run

// The answer: the markup, or what failed.
namespace Answer {
inline const QLatin1String Id("id");
inline const QLatin1String Markup("markup");   // UTF-8
inline const QLatin1String Defined("defined"); // the request's templates now defined
inline const QLatin1String Failure("failure");
inline const QLatin1String Template("template"); // the template whose code failed
inline const QLatin1String Message("message");
inline const QLatin1String Line("line");
inline const QLatin1String ErrorKind("errorKind");
} // namespace Answer

// The kinds of failure.
namespace Failure {
inline const QLatin1String Script("script");         // the template's code threw
inline const QLatin1String Definition("definition"); // its program did not evaluate
inline const QLatin1String NoRun("noRun");           // "run" is not callable
inline const QLatin1String Time("time");
inline const QLatin1String Memory("memory"); // an allocation failed: the worker ends
inline const QLatin1String Engine("engine"); // the engine threw: the worker ends
inline const QLatin1String Markup("markup");
// Told by the client, not the worker:
inline const QLatin1String Ended("ended"); // the process ended mid-run (crash, kill)
inline const QLatin1String Unreadable("unreadable");
inline const QLatin1String NotStarted("notStarted");
} // namespace Failure

// Largest message either side takes: the largest markup and room for the
// rest. Anything longer means a worker gone wrong.
constexpr int MaximumMessageBytes = 80 * 1024 * 1024;
// The data nests as deep as JSON text may (1024 levels), in a run
// a few levels down.
constexpr int MaximumNesting = 1040;

constexpr int LengthBytes = 4;

QByteArray frame(const QCborMap &message);
// An answer's frame but for the markup's bytes, which follow it on the
// stream: the markup crosses as written, never copied into a message.
QByteArray answerFrameHead(const QCborMap &message, const QByteArray &markup);
// The length a frame's first LengthBytes announce; -1 past the largest.
int bodyLength(const char *lengthBytes);
// False when the body is not a well-formed CBOR map within MaximumNesting
// whose strings fit the body: no length it claims is allocated unchecked.
bool parse(const QByteArray &body, QCborMap *message);

// An answer frame's body: the message, and its markup (UTF-8) taken out of
// it (null when there is none); a body shared with nobody becomes the
// markup without a copy. False when it is not an answer.
bool readAnswer(QByteArray body, QCborMap *message, QByteArray *markup);

// An integer in [minimum, maximum]; fallback for anything else (a double,
// a text, a value out of range), so no value from the other side is cast
// out of its range.
qint64 integerIn(const QCborValue &value, qint64 minimum, qint64 maximum, qint64 fallback);

// Takes the bytes of a stream as they come and gives back whole frames'
// bodies. Memory grows with the bytes that came, never with a length the
// other side claims.
class Reader
{
public:
    void append(const QByteArray &bytes);
    // Copies the bytes: they may be overwritten once it returns.
    void append(const char *bytes, qsizetype size);
    // False when no whole frame is there yet, or when the stream went wrong
    // (failed() tells).
    bool nextBody(QByteArray *body);
    // nextBody() and parse().
    bool next(QCborMap *message);
    bool failed() const { return m_failed; }
    // A whole frame waits to be taken.
    bool hasBody() const { return !m_done.isEmpty(); }
    // Bytes taken and not yet given back.
    qsizetype buffered() const { return m_header.size() + m_body.size(); }

private:
    // Shares whole when it is one frame's body.
    void append(const char *bytes, qsizetype size, const QByteArray *whole);

    QByteArray m_header;
    QByteArray m_body;
    int m_length = -1; // of the body being read; -1 while the header is
    QList<QByteArray> m_done;
    bool m_failed = false;
};

} // namespace TemplateWorkerMessages
