// The figures docs/limits.md and docs/architecture.md give, read against
// the constants they come from and against the threads a running client
// shows. A row of figures() names a place in a doc (its text around the
// figure, `{}` where the figure stands) and the constant; when the two
// differ the failure names the doc, the place, the doc's figure and the
// constant's value. To add a figure, add a row; when a doc's wording
// changes, change the row's text with it. Every figure of limits.md, and
// every pool size of architecture.md's threads table, must have its row
// (a number that is no bound of the code, such as a code pages get, is
// named in kNotFiguresOfLimits instead).

#include "child_processes.h"
#include "client_sandbox.h"
#include "client_socket.h"
#include "linux/address_sanitizer.h"
#include "linux/thread_sanitizer.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"

#include "connection_shares.h"
#include "data_content.h"
#include "data_url_text_document.h"
#include "discover_helper.h"
#include "file_monitor.h"
#include "file_updater.h"
#include "finished_task_ledger.h"
#include "hotfix_task.h"
#include "http_file_server.h"
#include "image_budget.h"
#include "linux/cups_connection.h"
#include "log_excerpt.h"
#include "logger.h"
#include "main_window.h"
#include "message_text_pool.h"
#include "output_buffer.h"
#include "page_byte_budget.h"
#include "print_db.h"
#include "print_task_local.h"
#include "print_task_queue.h"
#include "printer_manager.h"
#include "printer_monitor.h"
#include "printing_service.h"
#include "process_bounds.h"
#include "process_stats.h"
#include "qop_client.h"
#include "qop_handler.h"
#include "adapter/remote/remote_connection.h"
#include "remote_file.h"
#include "remote_resource.h"
#include "render.h"
#include "render_manager.h"
#include "spooler.h"
#include "spooler_job_source.h"
#include "task_table_model.h"
#include "template_engine.h"
#include "template_worker_choice.h"
#include "template_worker_handle.h"
#include "template_worker_messages.h"
#include "update_process.h"
#include "upload_processor.h"
#include "vpml_page.h"
#include "vpml_parser.h"
#include "vpml_rich_text.h"
#include "vpml_table.h"
#include "vpml_table_cell.h"
#include "vpml_text.h"
#include "web_socket_frame_reader.h"
#include "message_pace.h"
#include "page_write_watch.h"
#include "web_socket_manager.h"
#include "web_socket_worker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>

namespace {

// Checks docs/limits.md and docs/architecture.md against the code in four ways: their figures, the
// code names they quote, the include directions between folders of client/src, and the threads of
// a running client and its template worker. figureRows is walked twice through a RowSink.
// figures_data makes each row a test case that figures() checks against the cached doc text.
// figuresWithoutRow walks the rows again only to mark which numbers of a doc some row claims. A
// constant read from source that cannot be found or evaluated travels as a NaN value whose name
// holds the reason. kDayMs is one day in milliseconds.
const qint64 kDayMs = 24LL * 3600 * 1000;

// What a constant counts, and so which of the doc's units it may be given in.
enum class Kind { Bytes, Time, Count };

// A constant as the code has it: its name (and file, when it is read from
// the source) and its value in bytes, milliseconds or a count.
struct CodeValue
{
    // The label a failure quotes; fromSource and fromSourceText put their read error here instead,
    // with value then NaN.
    QString name;
    // figures() compares this with the kind of the doc's unit before any value, so "16 MiB"
    // against a time fails as a mismatch of kinds.
    Kind kind = Kind::Count;
    // NaN marks a constant that could not be read; figures() fails on it before looking at the
    // doc.
    double value = 0;
};

// For rows whose value the test computes itself; the name given is the only description a failure
// shows.
CodeValue bytes(const char *name, double value) { return {QString::fromLatin1(name), Kind::Bytes, value}; }
CodeValue ms(const char *name, double value) { return {QString::fromLatin1(name), Kind::Time, value}; }
CodeValue count(const char *name, double value) { return {QString::fromLatin1(name), Kind::Count, value}; }

// The constant's expression as the code writes it, and its value.
#define BYTES(expr) bytes(#expr, double(expr))
// The expression is evaluated in its own type and only its result becomes a double, so an integer
// division inside expr is done as integers first.
#define MS(expr) ms(#expr, double(expr))
#define COUNT(expr) count(#expr, double(expr))

// The value a pattern's first group finds in a source file: plain
// arithmetic of integers. NaN when it is not found.
double sourceValue(const QString &file, const QRegularExpression &pattern, const QString &what, QString *error)
{
    // ZR_SOURCE_DIR is joined to the literal by adjacency, so file is a path relative to the
    // source tree's root.
    QFile source(QStringLiteral(ZR_SOURCE_DIR "/") + file);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = file + QStringLiteral(" cannot be read");
        return std::nan("");
    }
    const QString text = QString::fromUtf8(source.readAll());
    // Only the first match in the file counts; a name defined twice yields its first definition.
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        *error = file + QStringLiteral(" no longer has ") + what;
        return std::nan("");
    }
    // 512LL * 1024, qint64(2) << 20: the casts and suffixes go, the numbers
    // stay within what a double holds exactly.
    QString expression = match.captured(1);
    // Casts and integer type names are deleted outright: `qint64(2) << 20` becomes `(2) << 20`,
    // which the script engine evaluates.
    expression.remove(QRegularExpression(QStringLiteral("\\b(?:q?u?int\\d*|qint64|long)\\b")));
    // Integer suffixes right after a digit go: `512LL * 1024` becomes `512 * 1024`, and `10u`
    // becomes `10`.
    expression.replace(QRegularExpression(QStringLiteral("(\\d)(?:[uU]?[lL]{1,2}|[lL]{1,2}[uU]?|[uU])\\b")),
                       QStringLiteral("\\1"));
    // Anything left that is not arithmetic, such as another constant's name, makes the engine
    // return an error or a non-number, and that is reported with the text as captured.
    QJSEngine engine;
    const QJSValue value = engine.evaluate(expression);
    if (value.isError() || !value.isNumber()) {
        *error = file + QStringLiteral(": the value of ") + what + QStringLiteral(" is not plain arithmetic: ")
            + match.captured(1);
        return std::nan("");
    }
    return value.toNumber();
}

// A constant the code keeps to one source file (`name = value` or
// `name{value}`), read from the file.
double sourceConstant(const QString &file, const QString &name, QString *error)
{
    // The name must be followed by `=` or `{`, and the value runs to the first `;` or `}`: `Foo =
    // 2 * 1024;` captures `2 * 1024`, and `Foo{500}` captures `500`. The leading \b and the
    // required `=` or `{` keep a longer name that ends or begins with name from matching.
    const QRegularExpression definition(QStringLiteral("\\b%1\\s*(?:=|\\{)\\s*([^;{}]+)[;}]")
                                            .arg(QRegularExpression::escape(name)));
    return sourceValue(file, definition, QStringLiteral("a definition of ") + name, error);
}

// perUnit scales the source value into the base unit. A count of days passed kDayMs turns a value
// of 2 into 172,800,000 ms. A slice count passed the slice length turns slices into ms.
CodeValue fromSource(Kind kind, const char *file, const char *name, double perUnit = 1)
{
    QString error;
    const double value = sourceConstant(QString::fromLatin1(file), QString::fromLatin1(name), &error);
    // The label names the constant and its file; on failure it is replaced below so that the row's
    // message explains the NaN.
    CodeValue code{QStringLiteral("%1 (%2)").arg(QLatin1String(name), QLatin1String(file)), kind,
                   value * perUnit};
    if (!error.isEmpty())
        code.name = error;
    return code;
}

// A figure the code writes where it is used (an argument, a default), read
// with a pattern whose first group is the figure; `what` names it.
CodeValue fromSourceText(Kind kind, const char *file, const char *what, const char *pattern, double perUnit = 1)
{
    // Same as fromSource, but the caller's pattern picks the figure out of its place of use, such
    // as a call's argument, where no named constant exists.
    QString error;
    const double value =
        sourceValue(QString::fromLatin1(file), QRegularExpression(QString::fromLatin1(pattern)),
                    QString::fromLatin1(what), &error);
    CodeValue code{QStringLiteral("%1 (%2)").arg(QLatin1String(what), QLatin1String(file)), kind, value * perUnit};
    if (!error.isEmpty())
        code.name = error;
    return code;
}

// The default of a `General` setting, as general_config.cpp gives it.
CodeValue settingDefault(Kind kind, const char *key, double perUnit = 1)
{
    // Matches `value(QStringLiteral("key"), default)` and captures the default up to its first
    // `)`, so only a default without parentheses is read whole; perUnit converts it, as 1000 does
    // for a setting kept in seconds.
    const QByteArray pattern =
        QByteArray("value\\(QStringLiteral\\(\"") + key + "\"\\),\\s*([^)]+)\\)";
    const QByteArray what = QByteArray("the default of General/") + key;
    return fromSourceText(kind, "common/src/config/general_config.cpp", what.constData(), pattern.constData(),
                          perUnit);
}

// A figure as a doc writes it: "16 MiB", "1,024", "0.25 s", "2 minutes".
struct DocFigure
{
    // The number and unit as the doc writes them, for failure messages.
    QString text;
    // Kind::Count when no unit follows the number, since readFigure leaves the default.
    Kind kind = Kind::Count;
    double value = 0;  // in bytes, milliseconds or a count
    double scale = 1;  // of its unit
    double slack = 0;  // "about 341 KiB": half its last digit either way
};

// One unit a doc may write: its spelling, what it measures, and how many bytes, milliseconds or
// items one of it holds.
struct Unit
{
    const char *name;
    Kind kind;
    double scale;
};

// A unit is only recognised when it follows the number as a whole word. "Mi" scales a count: 2 Mi
// is 2,097,152. inDocUnit names a code value by the first entry of matching kind and scale, so
// seconds print as "s" and minutes as "minutes".
const Unit kUnits[] = {
    {"KiB", Kind::Bytes, 1024.0},
    {"MiB", Kind::Bytes, 1024.0 * 1024},
    {"GiB", Kind::Bytes, 1024.0 * 1024 * 1024},
    {"Mi", Kind::Count, 1024.0 * 1024},
    {"bytes", Kind::Bytes, 1},
    {"ms", Kind::Time, 1},
    {"s", Kind::Time, 1000},
    {"seconds", Kind::Time, 1000},
    {"second", Kind::Time, 1000},
    {"minutes", Kind::Time, 60000},
    {"minute", Kind::Time, 60000},
    {"min", Kind::Time, 60000},
    {"hours", Kind::Time, 3600000},
    {"hour", Kind::Time, 3600000},
    {"days", Kind::Time, double(kDayMs)},
    {"day", Kind::Time, double(kDayMs)},
    // A calendar year is not a fixed count of days: taken to the nearest.
    {"years", Kind::Time, 365.25 * kDayMs},
};

// Digits with thousands commas and an optional fraction, or a number word. "1,024" and "0.25"
// match, and so does "a" in "a minute". A comma right after a number is taken into it; readFigure
// drops every comma, so the value is unchanged.
const QString kNumber = QStringLiteral("(?:\\d[\\d,]*(?:\\.\\d+)?|a|one|two|three|four)");

// Builds the optional unit group that follows a figure in a place pattern: an optional single
// space, then one unit name as a whole word.
QString unitPattern()
{
    QStringList names;
    for (const Unit &unit : kUnits)
        names << QString::fromLatin1(unit.name);
    // Longest first, so that "minutes" is not read as "minute".
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    // The whole group is optional, so a bare number is read as a count. Its one capture is the
    // third group of the place pattern, after "about" and "number".
    return QStringLiteral("(?:\\s?(%1)\\b)?").arg(names.join(QLatin1Char('|')));
}

// Turns the captured number, unit and "about" into a value in base units: "16 MiB" gives 16 ×
// 1,048,576 bytes, and "two minutes" gives 120,000 ms.
DocFigure readFigure(const QString &number, const QString &unitName, bool about)
{
    static const QHash<QString, double> words{{QStringLiteral("a"), 1},
                                              {QStringLiteral("one"), 1},
                                              {QStringLiteral("two"), 2},
                                              {QStringLiteral("three"), 3},
                                              {QStringLiteral("four"), 4}};
    DocFigure figure;
    figure.text = unitName.isEmpty() ? number : number + QLatin1Char(' ') + unitName;
    QString digits = number;
    digits.remove(QLatin1Char(','));
    const double amount = words.contains(number) ? words.value(number) : digits.toDouble();
    // An empty or unknown unit matches no entry and keeps Count with scale 1.
    for (const Unit &unit : kUnits) {
        if (unitName == QLatin1String(unit.name)) {
            figure.kind = unit.kind;
            figure.scale = unit.scale;
        }
    }
    figure.value = amount * figure.scale;
    // A figure in years always gets slack, since a year is not a fixed count of days. For "10
    // years" the slack is 0.5 × 365.25 days, so a code value of 3,650 days, 2.5 days short,
    // passes.
    if (about || unitName == QLatin1String("years")) {
        const int point = digits.indexOf(QLatin1Char('.'));
        const int decimals = point < 0 ? 0 : digits.size() - point - 1;
        // Half of the last written digit, in base units. "about 341 KiB" has no decimals, so the
        // slack is 0.5 × 1024 = 512 bytes. "about 0.25 s" has two decimals, so the slack is 0.005
        // × 1000 = 5 ms.
        figure.slack = 0.5 * std::pow(10.0, -decimals) * figure.scale;
    }
    return figure;
}

// A doc's text with each paragraph on one line and single spaces, so that
// a place is found however the text is wrapped; table rows stay lines.
QString docText(const QString &doc)
{
    // An unreadable doc gives an empty text, which findFigure reports as "cannot be read".
    QFile file(QStringLiteral(ZR_SOURCE_DIR "/docs/") + doc);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QString text = QString::fromUtf8(file.readAll());
    // A line break is turned into a space unless a blank line or a table row follows it.
    // Paragraphs become one line, and each table row keeps its own line for the `|`-bounded "..."
    // of placePattern.
    text.replace(QRegularExpression(QStringLiteral("(?<=[^\\n])\\n(?=[^\\n|])")), QStringLiteral(" "));
    // Runs of spaces and tabs become one space, matching the simplified() place text that
    // placePattern escapes.
    text.replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
    return text;
}

// Each doc is read once per process and kept, including an empty text for one that could not be
// read. Every test function and every row shares the same copy.
const QString &cachedDoc(const QString &doc)
{
    static QHash<QString, QString> docs;
    if (!docs.contains(doc))
        docs.insert(doc, docText(doc));
    return docs[doc];
}

// The place as a pattern: its text as written, `...` for any text within
// one table cell, `{}` for the figure.
QRegularExpression placePattern(const QString &place)
{
    // simplified() gives the place single spaces like docText. Escaping makes every character of
    // the place literal, including `(` and `|`, so the only groups are the ones added below.
    QString pattern = QRegularExpression::escape(place.simplified());
    // The escaped "..." becomes a lazy run of any text within one table cell. For example, "|
    // pings ... | {} at once" matches across the first cell's wording but not past its `|`.
    pattern.replace(QStringLiteral("\\.\\.\\."), QStringLiteral("[^|\\n]*?"));
    // `{}` becomes an optional "about " (group 1), the number (group 2) and the optional unit
    // (group 3). findFigure reads the unit by its position, 3.
    pattern.replace(QStringLiteral("\\{\\}"),
                    QStringLiteral("(?<about>about )?(?<number>%1)%2").arg(kNumber, unitPattern()));
    return QRegularExpression(pattern);
}

// Words for failure messages when the doc's unit and the constant measure different things.
QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Bytes:
        return QStringLiteral("a size");
    case Kind::Time:
        return QStringLiteral("a time");
    case Kind::Count:
        return QStringLiteral("a count");
    }
    return QString();
}

// The code's value in the doc's unit.
QString inDocUnit(const CodeValue &code, const DocFigure &figure)
{
    // Finds the doc unit whose kind and scale the doc's figure used, so the code's value is
    // printed the way the doc writes it. A count with scale 1 gets no unit.
    QString unit;
    for (const Unit &u : kUnits) {
        if (u.kind == figure.kind && u.scale == figure.scale) {
            unit = QLatin1Char(' ') + QLatin1String(u.name);
            break;
        }
    }
    // For example, a code value of 180,000 ms against a figure in seconds prints "180 s". With 12
    // significant digits a fraction is shown without noise.
    return QString::number(code.value / figure.scale, 'g', 12) + unit;
}

// The names docs/architecture.md gives the client's threads: the quoted
// ones of its section on them, as the system shows them (15 characters).
QSet<QString> documentedThreadNames(const QString &section)
{
    QSet<QString> names;
    // Every double-quoted text in the section counts as a name, whether it stands in a table or in
    // prose.
    const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
    auto it = quoted.globalMatch(section);
    // Cut to 15 characters because Linux keeps a thread's name in 16 bytes with its terminating
    // zero. "Thread (pooled)" is exactly 15 characters and survives whole.
    while (it.hasNext())
        names.insert(it.next().captured(1).left(15));
    return names;
}

QString section(const QString &text, const QString &heading)
{
    // The first occurrence of the heading anywhere in the text starts the section; a missing
    // heading gives an empty string, which callers check.
    const int start = text.indexOf(heading);
    if (start < 0)
        return QString();
    // The section ends at the next line that starts with one to three `#` and a space, so deeper
    // headings stay inside it. The search begins after the heading so that the heading itself does
    // not end the section.
    const int end = text.indexOf(QRegularExpression(QStringLiteral("\\n#{1,3} ")), start + heading.size());
    return text.mid(start, end < 0 ? -1 : end - start);
}

// The names of a process's threads, as /proc shows them.
QStringList threadNames(qint64 pid)
{
    QStringList names;
    // Each thread of the process has a directory under task; its comm file holds the thread's
    // name.
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        // A thread that ends between the listing and this read is skipped rather than failing.
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    // Sorted so that failure messages list the names in a stable order; a process that is gone
    // gives an empty list.
    names.sort();
    return names;
}


// The figure a doc gives at a place, or a failure that says why not.
bool findFigure(const QString &doc, const QString &place, DocFigure *figure, QString *failure)
{
    // The failure is only written when false is returned; figure is only written on success.
    const QString &text = cachedDoc(doc);
    if (text.isEmpty()) {
        *failure = QStringLiteral("docs/%1 cannot be read").arg(doc);
        return false;
    }
    // Exactly one `{}` is required, since placePattern gives one number group; none or two would
    // make the row's meaning unclear.
    if (place.count(QStringLiteral("{}")) != 1) {
        *failure = QStringLiteral("the row's place must hold one {}: %1").arg(place);
        return false;
    }
    // The place must match the whole doc exactly once. This forces each row to carry enough
    // surrounding text to pin down one figure, and a second match asks for more text.
    const QRegularExpression pattern = placePattern(place);
    auto matches = pattern.globalMatch(text);
    if (!matches.hasNext()) {
        *failure = QStringLiteral("docs/%1 no longer has \"%2\" with a figure where {} stands: "
                                  "find the figure there and change the row's text to match")
                       .arg(doc, place);
        return false;
    }
    const QRegularExpressionMatch match = matches.next();
    if (matches.hasNext()) {
        *failure = QStringLiteral("docs/%1 has \"%2\" more than once: give the row more of the text").arg(doc, place);
        return false;
    }
    *figure = readFigure(match.captured(QStringLiteral("number")), match.captured(3),
                         !match.captured(QStringLiteral("about")).isEmpty());
    // captured(3) is the unit group from placePattern; an "about" that was matched, however short,
    // turns on slack in readFigure.
    return true;
}

} // namespace

// Lets QTest::addColumn and QFETCH carry a CodeValue through the test data.
Q_DECLARE_METATYPE(CodeValue)

namespace {

using RowSink = std::function<void(const char *doc, const char *place, const CodeValue &code)>;


} // namespace

// Qt Test runs each private slot as one test function. figures_data supplies figures with one case
// per row of figureRows, and the other four each run once over the docs, the sources or a started
// client.
class DocsMatchCode : public QObject
{
    Q_OBJECT

private slots:
    void figures_data();
    void figures();
    void everyFigureHasARow();
    void namesExist();
    void foldersIncludeAsDocumented();
    void clientThreads();
};

namespace {

// Every figure of the docs, with the constant it comes from.
void figureRows(const RowSink &row)
{
    // Rows of docs/limits.md pass L and rows of docs/architecture.md pass A; figuresWithoutRow
    // keeps only rows whose doc matches the one it scans.
    const char *L = "limits.md";
    const char *A = "architecture.md";
    // Read from the pool the code sets up, not from a source constant, so it follows whatever
    // thread count the code gives that pool. Two rows use it.
    const CodeValue parsers = count("WebSocketWorker::requestParsers()->maxThreadCount()",
                                    WebSocketWorker::requestParsers()->maxThreadCount());
    // Asked of the code at run time; the limits table and architecture.md's worker line both check
    // it.
    const CodeValue workerMemory =
        bytes("TemplateWorkerHandle::addressSpaceBytes()", TemplateWorkerHandle::addressSpaceBytes());

    // Connections and requests
    row(L, "| WebSocket connections, all together | {},", COUNT(WebSocketManager::MaxConnections));
    row(L, "hard limit at start) less {} is lower", COUNT(WebSocketManager::ReservedDescriptors));
    row(L, "is lower, at least {} |", COUNT(WebSocketManager::MinConnections));
    row(L, "| connections of one address other than this machine's (a LAN host) | {} |",
        COUNT(ConnectionShares::MaxPerRemoteAddress));
    // A ConnectionShares capped at the WebSocket connection limit reports the share that addresses
    // other than this machine's may hold together.
    ConnectionShares shares;
    shares.setCap(WebSocketManager::MaxConnections);
    row(L, "half the cap ({} of", count("ConnectionShares::remoteCap()", shares.remoteCap()));
    // One phrase holding two figures takes two rows, each with `{}` at one figure and the other
    // written out. A change to either figure must change the text of both rows.
    row(L, "half the cap (512 of {})", COUNT(WebSocketManager::MaxConnections));
    row(L, "| WebSocket handshake | {} |", MS(WebSocketManager::DefaultHandshakeTimeoutMs));
    row(L, "| one message (text or binary) | {} |", BYTES(WebSocketWorker::MaxIncomingMessageSize));
    row(L, "| a message that has begun | {}, then", MS(MessagePace::GraceMs));
    row(L, "then it must have averaged {}/s", BYTES(MessagePace::LeastBytesPerSecond));
    // The longest a message of the largest size may take: the grace, then the size at the least
    // rate. The 1000 turns bytes per second into ms, so a grace of g ms and a rate of r bytes/s
    // give g + 1000 × size / r ms.
    const CodeValue wholeMessageMs = ms("GraceMs + MaxIncomingMessageSize / LeastBytesPerSecond",
                                        MessagePace::GraceMs
                                            + 1000.0 * WebSocketWorker::MaxIncomingMessageSize
                                                / MessagePace::LeastBytesPerSecond);
    // This row and the next check the two figures of the same sentence; the code value above feeds
    // this one and the one for "must still end within".
    row(L, "({} in all for 16 MiB)", wholeMessageMs);
    row(L, "(276 s in all for {})", BYTES(WebSocketWorker::MaxIncomingMessageSize));
    row(L, "which must still end within {} |", wholeMessageMs);
    row(L, "(a fragmented one at the {} limit", BYTES(WebSocketWorker::MaxIncomingMessageSize));
    row(L, "| what one connection reads ahead (its allowance) | {},", BYTES(PageByteBudget::DefaultOwnAllowance));
    // Each byte of a text message costs CopiesHeld bytes of the allowance; the row for "messages
    // up to" divides the allowance by the same factor.
    row(L, "a text message counted at {} bytes per byte", COUNT(WebSocketFrameReader::CopiesHeld));
    row(L, "and at least {}; messages up to", BYTES(PageByteBudget::LeastMessageCost));
    row(L, "messages up to {} |",
        BYTES(PageByteBudget::DefaultOwnAllowance / WebSocketFrameReader::CopiesHeld));
    row(L, "(the large room) | {},", BYTES(PageByteBudget::DefaultLargeCapacity));
    row(L, "sends nothing between two frames for {} while others wait", MS(MessagePace::YieldAfterMs));
    row(L, "| what waits to be sent to one connection, the answer being sent included | {} |", BYTES(WebSocketWorker::MaxBytesToWrite));
    row(L, "| a page that takes nothing of what waits for it | {} in which", MS(PageWriteWatch::StallMs));
    row(L, "| pings of one connection | {} at once", COUNT(WebSocketFrameReader::PingBurst));
    row(L, "| pings of one connection | ... at once, {} a second", COUNT(WebSocketFrameReader::PingsPerSecond));
    row(L, "| frames of one connection other than pings (data frames and pongs) | {} at once",
        COUNT(WebSocketFrameReader::FrameBurst));
    row(L, "(data frames and pongs) | 10,000 at once, {} a second", COUNT(WebSocketFrameReader::FramesPerSecond));
    row(L, "a connection goes on while it has taken at most {} frames more", COUNT(WebSocketFrameReader::LittleFrameUse));
    row(L, "a frame of at least {} of a message that goes on", BYTES(WebSocketFrameReader::LeastFreeFragmentBytes));
    row(L, "a smaller one counts for 1/{} of a frame", COUNT(WebSocketFrameReader::FragmentsPerFrame));
    row(L, "a page still sending then is read and dropped for {} at most", MS(WebSocketWorker::StopLingerMs));
    row(L, "until the page closes its end, for {} and", MS(WebSocketFrameReader::LingerMs));
    row(L, "until the page closes its end, for 5 s and {} at most", BYTES(WebSocketFrameReader::LingerBytes));
    row(L, "| what a connection buffers beyond what it was let read | {} |",
        BYTES(WebSocketWorker::ConnectionReadBufferSize));
    row(L, "| requests one connection has handled before others take their turn | {} requests,",
        COUNT(WebSocketWorker::RequestsPerTurn));
    row(L, "take their turn | 32 requests, {} of them", BYTES(WebSocketWorker::BytesPerTurn));
    row(L, "256 KiB of them or {}, whichever", MS(WebSocketWorker::TurnMs));
    row(L, "| requests parsed apart ({} and more) |", BYTES(WebSocketWorker::ParseApartFrom));
    row(L, "| requests parsed apart (64 KiB and more) | {} at a time in the whole process",
        parsers);
    row(L, "(texts of {} and more, taken in", BYTES(MessageTextPool::KeptFrom));
    row(L, "taken in steps of {}) |", BYTES(MessageTextPool::RoomStep));
    row(L, "| the last {} | the smallest goes", COUNT(MessageTextPool::MostKept));
    row(L, "all go once none as large has come for {} |", MS(ProcessStats::IdleReleaseDelayMs));
    row(L, "| JSON nesting of a request | {} levels",
        fromSource(Kind::Count, "client/src/network/message_processor.cpp", "kMaxJsonDepth"));
    row(L, "| messages a LAN peer's link takes (this client printing on another) | {} |",
        BYTES(RemoteConnection::MaxIncomingMessageSize));
    row(L, "a silent peer is pinged every {}",
        fromSource(Kind::Time, "client/src/manager/adapter/remote/remote_connection.cpp", "pingMs"));
    row(L, "dropped after {} without a pong",
        fromSource(Kind::Time, "client/src/manager/adapter/remote/remote_connection.cpp", "pongTimeoutMs"));
    row(L, "LAN peer's link that went down (printers bound) | after {}, doubling",
        fromSource(Kind::Time, "client/src/manager/adapter/remote/remote_connection.cpp", "firstReopenMs"));
    row(L, "doubling up to {}; hearing the peer",
        fromSource(Kind::Time, "client/src/manager/adapter/remote/remote_connection.cpp", "maxReopenMs"));
    row(L, "one open at a time and at least {} after the last", MS(RemoteConnection::HeardReopenGapMs));
    row(L, "and the waits start from {} again",
        fromSource(Kind::Time, "client/src/manager/adapter/remote/remote_connection.cpp", "firstReopenMs"));
    row(L, "| LAN discovery | {} hosts listed", COUNT(DiscoverHelper::kMaxClients));
    row(L, "datagrams of {} |", BYTES(DiscoverHelper::kMaxDatagramSize));
    row(L, "Each address other than this machine's may hold {} WebSocket",
        COUNT(ConnectionShares::MaxPerRemoteAddress));
    row(L, "half of the {} the client takes", COUNT(WebSocketManager::MaxConnections));
    // Divided as a double, so an odd capacity keeps its half byte and must then be written as such
    // in the doc.
    row(L, "hold at most half the large room ({},",
        bytes("PageByteBudget::DefaultLargeCapacity / 2", PageByteBudget::DefaultLargeCapacity / 2.0));
    // How many 1 MiB messages, each costing CopiesHeld bytes per byte, half the large room holds.
    // The doc's bare number is a count, and it must equal this quotient exactly.
    row(L, "{} messages of 1 MiB)",
        count("DefaultLargeCapacity / 2 / (1 MiB × CopiesHeld)",
              PageByteBudget::DefaultLargeCapacity / 2.0 / (1024.0 * 1024 * WebSocketFrameReader::CopiesHeld)));
    row(L, "| 1009 | a message over {} (not read) |", BYTES(WebSocketWorker::MaxIncomingMessageSize));
    row(L, "what may wait to be sent to the page ({});", BYTES(WebSocketWorker::MaxBytesToWrite));
    row(L, "until the page closes too ({}, 32 MiB at most)", MS(WebSocketFrameReader::LingerMs));
    row(L, "until the page closes too (5 s, {} at most)", BYTES(WebSocketFrameReader::LingerBytes));
    row(L, "handshakes past {} and pages", MS(WebSocketManager::DefaultHandshakeTimeoutMs));
    row(L, "take nothing of their answers for {} are aborted", MS(PageWriteWatch::StallMs));

    // The spooler
    row(L, "| reaching cupsd | {} |", MS(CupsConnection::ConnectLimitMs));
    row(L, "| one call, sending and answer, also when cupsd answers a byte at a time | {} |",
        MS(CupsConnection::CallLimitMs));
    row(L, "| connections to cupsd at a time, process-wide | {} (", COUNT(CupsConnection::Limit));
    row(L, "({} kept open between calls)", COUNT(CupsConnection::IdleLimit));
    row(L, "queueing included | {} |", MS(Spooler::CommandLimitMs));
    row(L, "bytes of the requests they keep | {} /", COUNT(PrinterManager::PageCallLimit));
    row(L, "bytes of the requests they keep | ... / {} /", COUNT(PrinterManager::TotalPageCallLimit));
    row(L, "bytes of the requests they keep | ... / ... / {} |", BYTES(PrinterManager::PageCallByteLimit));
    row(L, "waiting for the first look at the default printer | {} |", MS(Spooler::PrintWaitMs));
    row(L, "waiting at start for the client to know its printers | {} |", MS(Spooler::PrintWaitMs));
    // The multiplier is picked out of the cost function's return statement, since the code gives
    // it no name.
    row(L, "each counted at {} times its UTF-8 bytes",
        fromSourceText(Kind::Count, "client/src/network/message_processor.cpp", "the cost of a waiting request",
                       "return textBytes \\* (\\d+);"));
    row(L, "another command's `printer`) waits, up to {}, until", MS(Spooler::PrintWaitMs));
    row(L, "| such requests of all pages, kept whole while they wait | {},",
        fromSource(Kind::Bytes, "client/src/network/message_processor.cpp", "WaitingRequestByteLimit"));
    row(L, "(or a raw job through it) waiting for cupsd to answer | {} |", MS(Spooler::PrintWaitMs));
    row(L, "when the client is asked to stop | {} |", MS(PrintingService::SpoolerStopGraceMs));
    row(L, "| event subscriptions refused | retried after {},",
        fromSource(Kind::Time, "platform/linux/spooler_job_source_cups.cpp", "FirstSubscribeBackOffMs"));
    row(L, "up to every {} |",
        fromSource(Kind::Time, "platform/linux/spooler_job_source_cups.cpp", "SubscribeBackOffLimitMs"));
    row(L, "after a print reached cupsd | every {} for", MS(PrinterMonitor::CycleMs));
    row(L, "after a print reached cupsd | every 500 ms for {};", MS(PrinterMonitor::ExpectJobsMs));
    row(L, "an idle spooler's events every {} at most", MS(PrinterMonitor::IdleCycleLimitMs));
    row(L, "{} to connect and", MS(CupsConnection::ConnectLimitMs));
    row(L, "to connect and {} for the whole call", MS(CupsConnection::CallLimitMs));
    row(L, "A print that names no printer waits, up to {}, for", MS(Spooler::PrintWaitMs));
    row(L, "all pages waiting this way hold at most {};",
        fromSource(Kind::Bytes, "client/src/network/message_processor.cpp", "WaitingRequestByteLimit"));
    row(L, "prints to a file, waits up to {} for cupsd", MS(Spooler::PrintWaitMs));
    row(L, "opened again within about {} of cupsd answering", MS(PrinterMonitor::ReconnectLimitMs));

    // Templates and their workers
    row(L, "| a worker's whole address space | {} (", workerMemory);
    // The workers' memory total: a quarter of the machine's, between two
    // workers' and a cap.
    const CodeValue totalCap = fromSourceText(Kind::Bytes, "client/src/script/template_engine.cpp",
                                              "the cap of the machine's share", "std::min<qint64>\\(quarter, ([^)]+)\\)");
    // TemplateEngine's memory total is set here only to read what the engine derives from it.
    // Setting 1 byte shows the least total it keeps.
    TemplateEngine::setMemoryTotalBytes(1);
    // The total the engine holds after being given 1 byte: its least.
    const double leastTotal = double(TemplateEngine::memoryTotalBytes());
    // The worker count at that least total; the doc names the machine size at which this count
    // applies.
    const int leastWorkers = TemplateEngine::maximumWorkers();
    // Setting the cap shows the most workers the engine allows.
    TemplateEngine::setMemoryTotalBytes(qint64(totalCap.value));
    const int mostWorkers = TemplateEngine::maximumWorkers();
    // The total is set to 0 once the three values are read, before the rows that use them.
    TemplateEngine::setMemoryTotalBytes(0);
    row(L, "a quarter of the machine's memory, at most {}, at least", totalCap);
    row(L, "a quarter of the machine's memory, at most 4 GiB, at least {}:",
        bytes("TemplateEngine::memoryTotalBytes() at its least", leastTotal));
    // The count at the cap pairs with the worker size in the same sentence, which the next row
    // checks with workerMemory.
    row(L, "at most {} workers of 512 MiB", count("TemplateEngine::maximumWorkers() at the cap", mostWorkers));
    row(L, "at most 8 workers of {} (", workerMemory);
    row(L, "({} on a machine of", count("TemplateEngine::maximumWorkers() at the least total", leastWorkers));
    // A quarter of the machine's memory only equals the least total when the machine has four
    // times that least, so four times it is the machine size up to which the least applies.
    row(L, "on a machine of {} or less)",
        bytes("4 × TemplateEngine::memoryTotalBytes() at its least", 4 * leastTotal));
    // The doc gives both the slice count and its length in time; this row checks the time as
    // slices multiplied by the slice.
    row(L, "none past 5 slices ({}) behind",
        ms("OverdueSlices × TemplateEngine::fairSliceMs()",
           double(TemplateWorkerChoice::OverdueSlices) * TemplateEngine::fairSliceMs()));
    row(L, "once it has had {} of processor time),",
        ms("TemplateEngine::fairSliceMs() / 2", TemplateEngine::fairSliceMs() / 2));
    row(L, "| past {}, those no longer present",
        fromSource(Kind::Count, "client/src/script/template_engine.cpp", "UseKeptSites"));
    row(L, "else the worker of a site that kept it busy for a {} slice", MS(TemplateEngine::fairSliceMs()));
    row(L, "and after such a run's answer (its task reads and draws its pages) | {} each |",
        MS(TemplateEngine::SpareAfterFirstRunMs));
    row(L, "site is replaced {} after that site's first run is answered", MS(TemplateEngine::SpareAfterFirstRunMs));
    row(L, "or once that run has gone on {} unanswered)", MS(TemplateEngine::SpareAfterFirstRunMs));
    row(L, "(its page connected, or its last two runs within {})",
        ms("TemplateEngine::recentRunsMs()", TemplateEngine::recentRunsMs()));
    row(L, "(its page gone, and not two runs within {})",
        ms("TemplateEngine::recentRunsMs()", TemplateEngine::recentRunsMs()));
    row(L, "none past {} slices (", COUNT(TemplateWorkerChoice::OverdueSlices));
    row(L, "a site's run sent after a pause of {} starts", MS(TemplateEngine::ContinueWithinMs));
    row(L, "| sites whose processor use the engine remembers | {},",
        fromSource(Kind::Count, "client/src/script/template_engine.cpp", "UseKeptSites"));
    row(L, "| sites whose processor use the engine remembers | ..., each for {} after",
        fromSource(Kind::Time, "client/src/script/template_engine.cpp", "UseKeptMs"));
    row(L, "| a site's processor use, counted ahead of the least present | at most {} slices",
        fromSource(Kind::Count, "client/src/script/template_engine.cpp", "UseAheadSlices"));
    // The same source constant, read as time by scaling each slice to fairSliceMs, so the doc's
    // "(...)" after the slice count can be checked.
    CodeValue aheadMs = fromSource(Kind::Time, "client/src/script/template_engine.cpp", "UseAheadSlices",
                                   TemplateEngine::fairSliceMs());
    // The label says how the value was built, since the constant itself is a count of slices.
    aheadMs.name += QStringLiteral(" slices of TemplateEngine::fairSliceMs()");
    row(L, "| a site's processor use, counted ahead of the least present | at most ... slices ({})", aheadMs);
    row(L, "| one run (a program's set-up, its includes and imports, a run) | {},",
        ms("TemplateEngine::runTimeLimitMs()", TemplateEngine::runTimeLimitMs()));
    row(L, "| one run (a program's set-up, its includes and imports, a run) | ..., then {} more",
        MS(TemplateWorkerHandle::KillGraceMs));
    row(L, "| markup one run writes | {} |", BYTES(OutputBuffer::MaximumBytes));
    row(L, "| a frame between client and worker, either way | {} |",
        BYTES(TemplateWorkerMessages::MaximumMessageBytes));
    row(L, "| a site worker idle | {} |", ms("TemplateEngine::idleEndMs()", TemplateEngine::idleEndMs()));
    row(L, "| a data path padding an array | index {} |", COUNT(DataContent::MaximumPaddedIndex));
    row(L, "| dependency downloads of one task | {} rounds", COUNT(PrintTaskLocal::MaxDependencyRounds));
    // A queue named "default" sized at 500 tasks gives the figures the doc states for that size.
    PrintTaskQueue queue(QStringLiteral("default"));
    queue.setMaxTaskCount(500);
    row(L, "a tenth of `maxTaskNumber`, {}; none", count("PrintTaskQueue::reservedPlaces() of 500", queue.reservedPlaces()));
    // A default-constructed Site stands as the only site, for the share a site alone gets.
    row(L, "the site counted: {} for a site alone",
        count("PrintTaskQueue::siteShare() of 500, one site", queue.siteShare(Site())));
    // Searches upward from 1 for the smallest task count at which any places are reserved, and
    // stops at the first one found.
    int leastReserving = 1;
    for (;; ++leastReserving) {
        queue.setMaxTaskCount(leastReserving);
        // If places were a tenth rounded down, 9 would give 0 and 10 would give 1, and the row
        // would check 10.
        if (queue.reservedPlaces() > 0)
            break;
    }
    row(L, "none when it is below {} |", count("the least maxTaskNumber with reservedPlaces()", leastReserving));
    // A queue of one task gives the least share, the floor the doc states.
    queue.setMaxTaskCount(1);
    row(L, "halved beside a second site, at least {}.",
        count("PrintTaskQueue::siteShare() of a queue of one task", queue.siteShare(Site())));
    row(L, "a run that has had {} of processor time goes on at the lowest",
        ms("TemplateEngine::fairSliceMs() / 2", TemplateEngine::fairSliceMs() / 2));
    row(L, "a thread of the worker looks every {} and ends it",
        fromSource(Kind::Time, "platform/linux/process_bounds.cpp", "watchPeriodMs"));
    row(L, "once it holds more (exit code {})", COUNT(ProcessBounds::MemoryBoundExitCode));
    row(L, "A run with nobody waiting keeps the full {};",
        ms("TemplateEngine::runTimeLimitMs()", TemplateEngine::runTimeLimitMs()));
    row(L, "previews of up to {} sites are drawn at once", COUNT(RenderManager::PreviewDrawers));

    // Memory a page or LAN host makes the client hold
    row(L, "pictures inside SVG images and rich text) | {} decoded", BYTES(ImageBudget::DefaultTaskBytes));
    row(L, "| pictures of all running tasks together | {} |", BYTES(ImageBudget::DefaultProcessBytes));
    row(L, "| one picture (an image, a picture inside an SVG image or rich text) | {} pixels",
        COUNT(DataUrlImageCache::MaximumPixels));
    row(L, "| one page to paint | {} pixels", COUNT(Render::MaximumImagePixels));
    row(L, "one task's of each site prepared besides) | {}; none on the shared render thread",
        COUNT(RenderManager::PreviewDrawers));
    // The factor is the same for three rows: the factor itself, and the two rows that check its
    // product with the timeout.
    const CodeValue firstByteFactor =
        fromSource(Kind::Count, "client/src/resources/resource_handler.cpp", "firstByteTimeoutFactor");
    // Read without scaling, so the setting's default stands in the code as milliseconds.
    const CodeValue resourceTimeout = settingDefault(Kind::Time, "resourceTimeout");
    // The time all of a task's downloads have: the factor multiplied by the default timeout.
    const CodeValue downloadTime = ms("firstByteTimeoutFactor × the default of General/resourceTimeout",
                                      firstByteFactor.value * resourceTimeout.value);
    row(L, "(within its time for downloads, {} × `resourceTimeout`", firstByteFactor);
    row(L, "(within its time for downloads, 6 × `resourceTimeout`, {} by default)", downloadTime);
    // One value serves two rows: the setting's own row and the count of finished tasks kept per
    // printer.
    const CodeValue maxTasks = settingDefault(Kind::Count, "maxTaskNumber");
    row(L, "| `maxTaskNumber` (General), {} |", maxTasks);
    // The threshold is the value passed with M_MMAP_THRESHOLD to the heap's settings, captured up
    // to the call's closing parenthesis.
    row(L, "blocks of {} and more are mapped apart",
        fromSourceText(Kind::Bytes, "platform/linux/process_stats.cpp", "the heap's mmap threshold",
                       "M_MMAP_THRESHOLD,\\s*([^)]+)\\)"));
    row(L, "kept for their tasks | the {} latest", COUNT(PrinterManager::RetiredPrinterLimit));
    row(L, "within the finished tasks' {};", BYTES(FinishedTaskLedger::DefaultBound));
    row(L, "no ID waits for {} more printers", COUNT(PrinterManager::RetiredPrinterLimit));
    row(L, "keeps all {} finished tasks of every printer", maxTasks);
    row(L, "at most every {} (`TaskTableModel::UpdateDelayMs`)", MS(TaskTableModel::UpdateDelayMs));
    row(L, "one layout and paint per {}, not one per task", MS(TaskTableModel::UpdateDelayMs));
    row(L, "| finished tasks, all printers together | {}:", BYTES(FinishedTaskLedger::DefaultBound));
    row(L, "(from the first request parsed apart or page read) | {};", BYTES(ProcessStats::HeapFreeTopKeptBytes));
    row(L, "| free memory kept after a task or a request parsed apart | until none has ended for {};",
        MS(ProcessStats::IdleReleaseDelayMs));
    row(L, "none when one grew the client by {} or more", BYTES(ProcessStats::LargeTaskGrowthBytes));
    row(L, "nesting {} levels (deeper fails", COUNT(VPMLParser::MaximumDepth));
    row(L, "a page split stops after {} pages", COUNT(VPMLPage::MaximumSplitPages));
    row(L, "a table holds {} slots", COUNT(VPMLTable::MaximumSlots));
    row(L, "spans of at most {};", COUNT(VPMLTableCell::MaximumSpan));
    row(L, "rich text is cut to {} of HTML", BYTES(VPMLRichText::MaximumHtmlLength));
    row(L, "with tables nested at most {} deep", COUNT(VPMLRichText::MaximumTableDepth));
    row(L, "drawings nested deeper than {} are left out",
        fromSource(Kind::Count, "client/src/vpml/vpml_image.cpp", "maximumNesting"));
    row(L, "font sizes are held at {} pt", COUNT(VPMLText::LargestFontSize));

    // Downloads
    row(L, "| templates, scripts, images | {} |", BYTES(RemoteResource::DefaultMaxBytes));
    row(L, "| fonts; the font configuration | {};",
        fromSource(Kind::Bytes, "client/src/resources/font_selector.cpp", "kFontMaxBytes"));
    row(L, "| fonts; the font configuration | ...; {} |",
        fromSource(Kind::Bytes, "client/src/resources/font_selector.cpp", "kConfigurationMaxBytes"));
    row(L, "| the error help list; HTTP DNS answers | {};",
        fromSource(Kind::Bytes, "common/src/error_info_helper.cpp", "kListMaxBytes"));
    row(L, "| the error help list; HTTP DNS answers | ...; {} |",
        fromSource(Kind::Bytes, "client/src/resources/http_dns_manager.cpp", "answerMaxBytes"));
    row(L, "| the update version list, the hotfix descriptor; an update file | {};",
        BYTES(UpdateProcess::MaxListBytes));
    row(L, "| the update version list, the hotfix descriptor; an update file | ...; {} |",
        BYTES(FileUpdater::MaxFileBytes));
    row(L, "fail after {} without data", MS(RemoteFile::DefaultWatchdogMs));
    row(L, "fails when its first byte takes longer than {} × `resourceTimeout`", firstByteFactor);
    row(L, "(General, {} by default: 180 s)", resourceTimeout);
    row(L, "(General, 30 s by default: {})", downloadTime);
    row(L, "all of one task's downloads together have {} (", downloadTime);

    // The print record
    row(L, "| a request's text, a task ID, a document ID | first {} |", BYTES(PrintDb::StoredMessageBytes));
    row(L, "| age of a task | {} |",
        fromSource(Kind::Time, "client/src/records/print_db_writer.cpp", "kKeepDays", double(kDayMs)));
    row(L, "(`print.db-wal`, `print.db-shm`) | {};", BYTES(PrintDb::MaxBytes));
    row(L, "the log is cut back to {} after each checkpoint", BYTES(PrintDb::MaxLogBytes));
    row(L, "while the file is held or the disk is full | {} records", COUNT(PrintDb::MaxWaitingRecords));
    row(L, "while the file is held or the disk is full | ... records, {} |", BYTES(PrintDb::MaxWaitingBytes));
    row(L, "| a held file | tried again every {} |", MS(PrintDb::LockRetryMs));
    row(L, "| the end | up to {} for waiting records", MS(PrintDb::ExitWaitMs));
    row(L, "(none when none waits), {} for the file to close", MS(PrintDb::ExitStopMs));
    row(L, "the statement under way is stopped and {} more", MS(PrintDb::ExitStopMs));
    row(L, "so a {} `print.db` does not hold up the stop", BYTES(PrintDb::MaxBytes));

    // The output folder
    row(L, "`fileTimeoutPeriod` (General), {};", settingDefault(Kind::Time, "fileTimeoutPeriod", 1000));
    // The pass interval is the second argument of the FileMonitor constructor, captured as digits
    // after the first comma.
    row(L, "`fileTimeoutPeriod` (General), 3,600 s; checked every {} |",
        fromSourceText(Kind::Time, "client/src/service/printing_service.cpp", "the output folder's pass",
                       "new FileMonitor\\([^,]+,\\s*(\\d+)"));
    row(L, "| the folder | {} |", BYTES(FileMonitor::MaxTotalBytes));
    // Half the folder's bound, divided in the constant's own type before it becomes a double.
    row(L, "the oldest files the client wrote go until it holds {} |",
        bytes("FileMonitor::MaxTotalBytes / 2", FileMonitor::MaxTotalBytes / 2));
    row(L, "| the end | {} | the clean-up stops", MS(FileMonitor::ExitStopMs));

    // The local file server
    row(L, "`localFileServerPort` (General, {}, else", settingDefault(Kind::Count, "localFileServerPort"));
    row(L, "else the first free of the {} ports after it",
        fromSource(Kind::Count, "client_ui/src/printing_service_extend.cpp", "kFileServerTries"));
    row(L, "| connections of one host of the network | {}, and", COUNT(ConnectionShares::MaxPerRemoteAddress));
    // The same share rule as for WebSocket connections, applied to the file server's own
    // connection cap.
    ConnectionShares fileShares;
    fileShares.setCap(HttpFileServer::DefaultMaxConnections);
    row(L, "| connections of one host of the network | 16, and {} for all",
        count("ConnectionShares::remoteCap() of HttpFileServer::DefaultMaxConnections", fileShares.remoteCap()));
    row(L, "| connections at a time | {} |", COUNT(HttpFileServer::DefaultMaxConnections));
    row(L, "| sending the request | {} |", MS(HttpFileServer::DefaultRequestTimeoutMs));
    row(L, "| a reader that takes nothing | {} in which", MS(HttpFileServer::DefaultStallTimeoutMs));
    row(L, "| a file waiting in a connection's send buffer | {} |", BYTES(HttpFileServer::SendBufferBytes));

    // The log
    row(L, "| `maxLogDate` (General), {} |", settingDefault(Kind::Count, "maxLogDate"));
    // A default-constructed Bounds holds the log's default limits, which the rows below read field
    // by field.
    const Logger::Bounds logBounds;
    row(L, "| received text in a line | first {} |", BYTES(LogExcerptMaxBytes));
    row(L, "| one message | {} |", BYTES(Logger::MessageMaxBytes));
    row(L, "| one place in the code that logs | {} at once",
        bytes("Logger::Bounds::siteBurstBytes", double(logBounds.siteBurstBytes)));
    row(L, "at once, then {} a second",
        bytes("Logger::Bounds::siteBytesPerSecond", double(logBounds.siteBytesPerSecond)));
    row(L, "| today's file | {} |", bytes("Logger::Bounds::dayFileBytes", double(logBounds.dayFileBytes)));
    row(L, "| all files of the log folder | {} |", bytes("Logger::Bounds::totalBytes", double(logBounds.totalBytes)));
    // Read from a header, where the member's initialiser is the only place the figure is written.
    row(L, "one stuck for {} is left", fromSource(Kind::Time, "common/src/logger.h", "m_stallLimit"));

    // The maker's services
    row(L, "| a text value of an uploaded record | first {} |", BYTES(UploadProcessor::MaxValueBytes));
    row(L, "| records of a kind waiting for the next batch | {} records", COUNT(QopClient::MaxPendingRecords));
    row(L, "| records of a kind waiting for the next batch | ... records, {} |", BYTES(QopClient::MaxPendingBytes));
    row(L, "| a post to the gateway | {} |", MS(QopClient::TransferTimeoutMs));
    row(L, "a network failure is tried again up to {} times",
        fromSource(Kind::Count, "common/src/qop_handler.cpp", "kMaxRetries"));
    // The n-th retry waits 2^n retry units.
    const double retryUnit = QopHandler::retryUnitMs();
    // 2 × retryUnitMs gives milliseconds; dividing by 1000 gives the count of seconds the doc
    // writes.
    row(L, "tried again up to 3 times, after {}, 4 and 8 s",
        count("2 × QopHandler::retryUnitMs(), in seconds", 2 * retryUnit / 1000));
    row(L, "tried again up to 3 times, after 2, {} and 8 s",
        count("4 × QopHandler::retryUnitMs(), in seconds", 4 * retryUnit / 1000));
    row(L, "tried again up to 3 times, after 2, 4 and {} |", ms("8 × QopHandler::retryUnitMs()", 8 * retryUnit));

    // TLS
    row(L, "a local root (valid {})",
        fromSource(Kind::Time, "client_ui/src/local_identity.cpp", "RootDays", double(kDayMs)));
    row(L, "a `localhost` server certificate ({})",
        fromSource(Kind::Time, "client_ui/src/local_identity.cpp", "ServerDays", double(kDayMs)));
    row(L, "made anew when less than {} are left",
        fromSource(Kind::Time, "client_ui/src/local_identity.cpp", "RenewDays", double(kDayMs)));
    row(L, "(`certutil`) may take {} before",
        fromSource(Kind::Time, "platform/linux/nss_cert_store.cpp", "CertutilTimeoutMs"));

    // Stopping
    row(L, "(a page still sending is read for {} after its close frame", MS(WebSocketWorker::StopLingerMs));
    row(L, "(render, monitor, USB watch, assistant) | {}, then",
        fromSource(Kind::Time, "client/src/render/render_manager.cpp", "StopWaitMs"));
    row(L, "USB watch, assistant) | {}, then as long",
        fromSource(Kind::Time, "client/src/manager/printer_monitor.cpp", "ThreadStopMs"));
    row(L, "assistant) | {}, then as long as a call",
        fromSource(Kind::Time, "client_ui/src/assistant_worker.cpp", "ShutdownWaitMs"));
    // The same cell holds two literal figures and one checked here; each of the two rows checks
    // the ExitStopMs figure at its own position.
    row(L, "| the print record | 3 s + {} + 1 s (above)", MS(PrintDb::ExitStopMs));
    row(L, "| the print record | 3 s + 1 s + {} (above)", MS(PrintDb::ExitStopMs));
    row(L, "then cut off; one that left answers unread is cut off at once) | {} each",
        MS(PrinterManager::DefaultRenderWaitMs));
    row(L, "| calls waiting on cupsd | {} |", MS(PrintingService::SpoolerStopGraceMs));
    row(L, "| spooler calls still running | {} |", MS(PrinterManager::SpoolerEndWaitMs));
    row(L, "| the print record | {} +", MS(PrintDb::ExitWaitMs));
    row(L, "| the output folder clean-up | {} |", MS(FileMonitor::ExitStopMs));
    row(L, "before Qt and the fonts go | {},",
        fromSource(Kind::Time, "client/src/render/render_manager.h", "DrawingEndWaitMs"));

    // Architecture
    row(A, "`certutil` ({}) and", fromSource(Kind::Time, "platform/linux/nss_cert_store.cpp", "CertutilTimeoutMs"));
    row(A, "`update-ca-certificates` ({}) through",
        fromSource(Kind::Time, "platform/linux/root_cert_store.cpp", "UpdateTimeoutMs"));
    row(A, "| `RLIMIT_AS` {} (", workerMemory);
    row(A, "resident watch in address- and thread-sanitizer builds); {} a run, then",
        ms("TemplateEngine::runTimeLimitMs()", TemplateEngine::runTimeLimitMs()));
    row(A, "a run, then {}, then SIGKILL", MS(TemplateWorkerHandle::KillGraceMs));
    row(A, "then SIGKILL; {} a frame;", BYTES(TemplateWorkerMessages::MaximumMessageBytes));
    row(A, "a frame; {} of markup;", BYTES(OutputBuffer::MaximumBytes));
    row(A, "a site worker idle {} is ended", ms("TemplateEngine::idleEndMs()", TemplateEngine::idleEndMs()));
    row(A, "| jobs cupsd accepted ({} kept) |", COUNT(SpoolerJobSource::AcceptedJobsKept));
    row(A, "`MessageProcessor::parse` of requests of {} and more", BYTES(WebSocketWorker::ParseApartFrom));
    row(A, "`coredump/coredump_client/coredump_client.cpp` {} after the client started the monitor program",
        MS(MainWindow::DefaultCrashClientDelayMs));
    row(A, "on an alternate stack of {} that every thread gets",
        fromSource(Kind::Bytes, "platform/linux/crash_writer.cpp", "altStackSize"));
    row(A, "(`network/web_socket_worker.cpp`) | {} (a pool of one thread)",
        parsers);
    row(A, "reads at most {} ×",
        fromSource(Kind::Count, "client/src/script/template_worker_output.cpp", "ChunksPerWakeUp"));
    row(A, "reads at most 8 × {} per wake-up",
        fromSource(Kind::Bytes, "client/src/script/template_worker_output.cpp", "ChunkBytes"));
    row(A, "`TemplateWorkerHandle::decode` of answers over {} |", BYTES(TemplateWorkerHandle::DecodeHereBytes));
    row(A, "| spooler calls | `PrinterManager::m_spoolerCalls` (`manager/printer_manager.cpp`) | pool of {} |",
        COUNT(PrinterManager::SpoolerThreads));
    row(A, "| `PrinterManager::m_defaultLookup` | pool of {} |",
        fromSourceText(Kind::Count, "client/src/manager/printer_manager.cpp", "the size of m_defaultLookup",
                       "m_defaultLookup->setMaxThreadCount\\((\\d+)\\)"));
    // Used by two rows: the expiry in the threads table and the one given in prose.
    const CodeValue pageReaderExpiry =
        fromSourceText(Kind::Time, "client/src/print_task/print_task_local.cpp", "the page readers' expiry",
                       "readers->setExpiryTimeout\\((\\d+)\\)");
    // Both arguments of the qMax that sizes the page readers' pool are checked, each with its own
    // pattern.
    row(A, "| pool of max({}, cores / 2);",
        fromSourceText(Kind::Count, "client/src/print_task/print_task_local.cpp", "the page readers' least size",
                       "readers->setMaxThreadCount\\(qMax\\((\\d+),"));
    row(A, "| pool of max(2, cores / {});",
        fromSourceText(Kind::Count, "client/src/print_task/print_task_local.cpp", "the page readers' share of cores",
                       "readers->setMaxThreadCount\\(qMax\\(\\d+, QThread::idealThreadCount\\(\\) / (\\d+)\\)"));
    row(A, "cores / 2); idle threads go after {} |", pageReaderExpiry);
    row(A, "| up to {} per printer with a render thread of its own", COUNT(RenderManager::PreviewDrawers));
    // The drawers' pool, as every pool but the page readers', keeps Qt's
    // expiry.
    const CodeValue poolExpiry = ms("QThreadPool::expiryTimeout()", QThreadPool().expiryTimeout());
    row(A, "(`RenderManager::PreviewDrawers`); idle threads go after {} |", poolExpiry);
    row(A, "whose threads come with work and go after {} idle", poolExpiry);
    row(A, "(a page reader's after {})", pageReaderExpiry);
    row(A, "each under a `SpoolerDeadline` of {} from when it was asked", MS(Spooler::CommandLimitMs));
    row(A, "job states, event subscriptions, polling every {} |", MS(PrinterMonitor::CycleMs));
    row(A, "Each connection has an allowance of its own, {},", BYTES(PageByteBudget::DefaultOwnAllowance));
    row(A, "A text message counts {} times its length", COUNT(WebSocketFrameReader::CopiesHeld));
    row(A, "at least {} however short (empty frames", BYTES(PageByteBudget::LeastMessageCost));
    row(A, "Messages of up to {} are read within the allowance",
        BYTES(PageByteBudget::DefaultOwnAllowance / WebSocketFrameReader::CopiesHeld));
    row(A, "That comes from the large room ({},", BYTES(PageByteBudget::DefaultLargeCapacity));
    row(A, "sends nothing between two frames for {} while others wait", MS(MessagePace::YieldAfterMs));
    row(A, "goes on while that use is at most {} frames", COUNT(WebSocketFrameReader::LittleFrameUse));
    row(A, "smaller one counts for 1/{} of a frame, so", COUNT(WebSocketFrameReader::FragmentsPerFrame));
    row(A, "one of {} or more costs more for its bytes", BYTES(WebSocketFrameReader::LeastFreeFragmentBytes));
    row(A, "(`poll` with `POLLRDHUP`, every {})",
        fromSource(Kind::Time, "client/src/network/web_socket_frame_reader.cpp", "PeerWatchMs"));
    row(A, "A begun message has a whole-message deadline: {}, then", MS(MessagePace::GraceMs));
    row(A, "then it must have averaged {}/s", BYTES(MessagePace::LeastBytesPerSecond));
    row(A, "What waits to be sent to one connection is bounded at {}, the", BYTES(WebSocketWorker::MaxBytesToWrite));
    row(A, "whose page's own receive queue has moved for {} while", MS(PageWriteWatch::StallMs));
    row(A, "A request ID whose JSON text passes {} is written",
        fromSource(Kind::Bytes, "client/src/network/message_processor.cpp", "MaxEchoedBytes"));
    row(A, "in text frames of {} at most",
        fromSource(Kind::Bytes, "client/src/network/web_socket_worker.cpp", "OutgoingFrameBytes"));
    row(A, "a frame of up to {} in one write with its header",
        fromSource(Kind::Bytes, "client/src/network/web_socket_worker.cpp", "JoinedFrameBytes"));
    row(A, "page commands for cupsd {},", BYTES(PrinterManager::PageCallByteLimit));
    row(A, "requests waiting for the printers or the default printer {}.",
        fromSource(Kind::Bytes, "client/src/network/message_processor.cpp", "WaitingRequestByteLimit"));
    row(A, "kept while it holds a worker or waits and for {} after",
        fromSource(Kind::Time, "client/src/script/template_engine.cpp", "UseKeptMs"));
    row(A, "of {} sites at most", fromSource(Kind::Count, "client/src/script/template_engine.cpp", "UseKeptSites"));
    row(A, "counted no more than {} slices ahead",
        fromSource(Kind::Count, "client/src/script/template_engine.cpp", "UseAheadSlices"));
    row(A, "kept it busy for its slice ({}) while", MS(TemplateEngine::fairSliceMs()));
    row(A, "the spare a new site took is replaced {} after the first run in it is answered",
        MS(TemplateEngine::SpareAfterFirstRunMs));
    row(A, "or once that run has gone on {} unanswered", MS(TemplateEngine::SpareAfterFirstRunMs));
    row(A, "(page connected, or its last two runs within {},",
        ms("TemplateEngine::recentRunsMs()", TemplateEngine::recentRunsMs()));
    row(A, "but none waits past {} slices behind", COUNT(TemplateWorkerChoice::OverdueSlices));
}

// Text of a doc that holds numbers which are no bound of the code: codes of
// the protocol, facts of the WebSocket protocol and of browsers, figures
// measured or given as examples.
const char *const kNotFiguresOfLimits[] = {
    // Answer codes pages get, and close codes.
    "\\b(?:with|gets) (?:5|7|8|14|15|22)\\b",
    "\\b10(?:0\\d|1[01])\\b",
    "application codes 3000-4999",
    "a control frame over 125 bytes",
    "a 64-bit length",
    "a close frame of 1 byte",
    "frames of 131,000 bytes",
    "counts for 1/",
    "messages of 1 MiB\\)",
    "about 80 MiB of it",
    "50,000 print requests",
    "20,000 previews",
};

// A thread, not a pool, in the threads table.
const char *const kNotFiguresOfThreads[] = {
    "\\| 1 \\|",
    "\\| 1, shared by every worker \\|",
};

// The figures between from and to of a doc that neither a row reads nor
// notFigures accounts for, each with the text before it.
QStringList figuresWithoutRow(const QString &doc, int from, int to, const QStringList &notFigures)
{
    // Spans of text already claimed are collected in accounted; any number left unclaimed inside
    // [from, to) is reported.
    const QString &text = cachedDoc(doc);
    QVector<QPair<int, int>> accounted;
    // Runs every row again only to see where its place finds its number. Each row's code value is
    // computed again and ignored.
    figureRows([&](const char *rowDoc, const char *place, const CodeValue &) {
        if (QLatin1String(rowDoc) != doc)
            return;
        // match() takes the first match only; figures() already fails a place that matches more
        // than once.
        const QRegularExpressionMatch match = placePattern(QString::fromUtf8(place)).match(text);
        // A row whose place no longer matches claims nothing, so the figure it used to read is
        // reported here too.
        if (match.hasMatch())
            accounted.append({match.capturedStart(QStringLiteral("number")), match.capturedEnd(QStringLiteral("number"))});
    });
    // Text that the patterns match is claimed whole, so every number inside it is left alone.
    QStringList patterns = notFigures;
    // Anything in backticks is a name of the code, not a figure, even when it holds digits.
    patterns << QStringLiteral("`[^`\\n]*`");  // names in the code
    for (const QString &pattern : qAsConst(patterns)) {
        auto it = QRegularExpression(pattern).globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            accounted.append({match.capturedStart(), match.capturedEnd()});
        }
    }
    QStringList missing;
    // A number preceded by a letter, digit, underscore, dot or hyphen is not a figure, so "UTF-8",
    // "SHA256" and a fraction's digits are skipped. The comma that may end a match is removed
    // below.
    auto numbers = QRegularExpression(QStringLiteral("(?<![\\w.\\-])\\d[\\d,]*(?:\\.\\d+)?")).globalMatch(text);
    while (numbers.hasNext()) {
        const QRegularExpressionMatch number = numbers.next();
        const int at = number.capturedStart();
        // Only numbers that start inside the range count; the threads-table check passes one
        // cell's bounds here.
        if (at < from || at >= to)
            continue;
        // A number is claimed when its first character lies within any claimed span.
        const bool rowed = std::any_of(accounted.cbegin(), accounted.cend(), [at](const QPair<int, int> &span) {
            return span.first <= at && at < span.second;
        });
        if (!rowed) {
            QString figure = number.captured();
            if (figure.endsWith(QLatin1Char(',')))
                figure.chop(1);
            // Up to 50 characters before the figure and the figure in brackets. At offset 30 the
            // text is its first 30 characters; at offset 200 it is characters 150 to 199.
            missing << QStringLiteral("\"...%1[%2]\"").arg(text.mid(qMax(0, at - 50), qMin(at, 50)), figure);
        }
    }
    return missing;
}

// Makes a QStringList of the first count entries of a C array of patterns.
QStringList patternList(const char *const *patterns, size_t count)
{
    QStringList list;
    for (size_t i = 0; i < count; ++i)
        list << QString::fromLatin1(patterns[i]);
    return list;
}

} // namespace

// One row of data per figure row, tagged "doc: place" so that a failure names both.
void DocsMatchCode::figures_data()
{
    QTest::addColumn<QString>("doc");
    QTest::addColumn<QString>("place");
    QTest::addColumn<CodeValue>("code");

    // The code value is computed once here, at data time, and travels to figures() through the
    // CodeValue column.
    figureRows([](const char *doc, const char *place, const CodeValue &code) {
        QTest::addRow("%s: %s", doc, place) << QString::fromLatin1(doc) << QString::fromUtf8(place) << code;
    });
}

// Checks in a fixed order: the constant could be read, the place appears exactly once, the kinds
// agree, and then the values agree within the figure's slack.
void DocsMatchCode::figures()
{
    QFETCH(QString, doc);
    QFETCH(QString, place);
    QFETCH(CodeValue, code);

    // A constant that could not be read fails before the doc is searched, with its name holding
    // the reason.
    if (std::isnan(code.value))
        QFAIL(qPrintable(code.name));
    DocFigure figure;
    QString failure;
    if (!findFigure(doc, place, &figure, &failure))
        QFAIL(qPrintable(failure));
    if (figure.kind != code.kind) {
        QFAIL(qPrintable(QStringLiteral("docs/%1, at \"%2\": the doc gives %3 (%4), %5 is %6")
                             .arg(doc, place, kindName(figure.kind), figure.text, code.name, kindName(code.kind))));
    }
    // Without "about" or years the slack is 0, so the doc must equal the code exactly: "16 MiB"
    // against 16,777,216 bytes passes, and against 16,000,000 bytes fails.
    if (std::abs(figure.value - code.value) > figure.slack) {
        QFAIL(qPrintable(QStringLiteral("docs/%1, at \"%2\": the doc says %3, the code's %4 is %5")
                             .arg(doc, place, figure.text, code.name, inDocUnit(code, figure))));
    }
}

// Every figure of docs/limits.md, and every pool size of the threads table
// of docs/architecture.md, is read by a row: a figure added without one, or
// a row whose text no longer finds its figure, fails here.
void DocsMatchCode::everyFigureHasARow()
{
    const QString limits = QStringLiteral("limits.md");
    // The whole of limits.md is scanned, except numbers claimed by a row, by kNotFiguresOfLimits
    // or by backticks.
    QStringList missing = figuresWithoutRow(limits, 0, int(cachedDoc(limits).size()),
                                            patternList(kNotFiguresOfLimits, std::size(kNotFiguresOfLimits)));

    // The "how many" column of the threads table.
    const QString architecture = QStringLiteral("architecture.md");
    const QString &text = cachedDoc(architecture);
    // The header row is matched exactly as written; the rows below it are the ones checked.
    const int tableAt = text.indexOf(QStringLiteral("| thread | made in | how many |"));
    QVERIFY2(tableAt >= 0, "docs/architecture.md has no threads table with a \"how many\" column");
    const QStringList notThreadFigures = patternList(kNotFiguresOfThreads, std::size(kNotFiguresOfThreads));
    // Walks consecutive lines that begin with `|`, starting at the header, and stops at the first
    // line that does not.
    for (int line = tableAt; line >= 0 && line < text.size() && text.at(line) == QLatin1Char('|');) {
        const int end = text.indexOf(QLatin1Char('\n'), line);
        // | thread | made in | how many | ...
        int cell = line;
        // From the row's first `|`, two more bars lead to the third, which opens the "how many"
        // cell.
        for (int bar = 0; bar < 2 && cell >= 0; ++bar)
            cell = text.indexOf(QLatin1Char('|'), cell + 1);
        const int cellEnd = cell < 0 ? -1 : text.indexOf(QLatin1Char('|'), cell + 1);
        // Only the "how many" cell of each row is scanned, and only when it closes on the same
        // line. Header and separator rows hold no digits, so they add nothing.
        if (cellEnd > 0 && cellEnd < end)
            missing << figuresWithoutRow(architecture, cell, cellEnd, notThreadFigures);
        line = end < 0 ? -1 : end + 1;
    }
    // Every unclaimed figure of both docs is listed in one failure, with its preceding text.
    QVERIFY2(missing.isEmpty(),
             qPrintable(QStringLiteral("figures no row of figures_data() reads (add a row, or, for what is no bound "
                                       "of the code, a pattern of kNotFigures...): %1")
                            .arg(missing.join(QStringLiteral("; ")))));
}

// Every name of the code the docs quote (`PrintDb::MaxBytes`,
// `requestParsers`) is one the code still has, so a renamed constant or
// class leaves no stale name behind.
void DocsMatchCode::namesExist()
{
    // Every identifier found in the source folders, in any context, along with file base names; a
    // quoted name passes when each of its parts is among them.
    QSet<QString> words;
    const QRegularExpression word(QStringLiteral("[A-Za-z_][A-Za-z_0-9]*"));
    // tests/docs is searched as well, so this test's own source contributes its words too.
    const char *folders[] = {"client", "client_ui", "common", "platform", "coredump", "update", "fuzz", "tests/docs"};
    for (const char *folder : folders) {
        QDirIterator files(QStringLiteral(ZR_SOURCE_DIR "/") + QLatin1String(folder),
                           {QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("CMakeLists.txt")},
                           QDir::Files, QDirIterator::Subdirectories);
        // CMakeLists.txt is searched for target names; an unreadable file is skipped.
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // Programs built of one file bear its name (`fuzz_template`).
            words.insert(QFileInfo(file).completeBaseName());
            // Any identifier-shaped token counts, whether it stands in code, a comment or a
            // string.
            auto it = word.globalMatch(QString::fromUtf8(file.readAll()));
            while (it.hasNext())
                words.insert(it.next().captured());
        }
    }
    // An empty set would let every name seem missing; it fails here first.
    QVERIFY(!words.isEmpty());
    // `Name`, `Class::Name`, `function()`
    const QRegularExpression quoted(
        QStringLiteral("`([A-Za-z_][A-Za-z_0-9]*(?:::[A-Za-z_][A-Za-z_0-9]*)*)(?:\\(\\))?`"));
    // Only backticked identifiers, optionally with `::` parts or a trailing "()", are checked.
    // Paths and file names such as `print.db-wal` do not match the pattern.
    for (const QString &doc : {QStringLiteral("limits.md"), QStringLiteral("architecture.md")}) {
        QStringList missing;
        auto it = quoted.globalMatch(cachedDoc(doc));
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            // Each part is checked on its own, so `Class::Name` passes when both words appear
            // anywhere, even apart.
            for (const QString &part : name.split(QStringLiteral("::"))) {
                // A name is listed once however many of its parts or occurrences are missing.
                if (!words.contains(part) && !missing.contains(name))
                    missing << name;
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("docs/%1 names what the code no longer has: %2")
                                                   .arg(doc, missing.join(QStringLiteral(", ")))));
    }
}

// The includes between the folders of client/src are those the folders
// table of docs/architecture.md gives, each downward unless the table names
// it as running up: an include that makes a new dependency between folders,
// or one the table names that the code no longer has, fails here.
void DocsMatchCode::foldersIncludeAsDocumented()
{
    const QString root = QStringLiteral(ZR_SOURCE_DIR "/client/src/");
    // The first path segment under client/src: "network/web_socket_worker.cpp" is in folder
    // "network".
    const auto folderOfPath = [&root](const QString &path) { return path.mid(root.size()).section(QLatin1Char('/'), 0, 0); };
    // Header names are unique across the folders.
    QHash<QString, QString> folderOfHeader;
    QDirIterator headers(root, {QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (headers.hasNext()) {
        const QString path = headers.next();
        // Keyed by file name only; should two folders hold the same name, the one found later
        // wins.
        folderOfHeader.insert(QFileInfo(path).fileName(), folderOfPath(path));
    }
    // Keyed "from -> to"; the value is one include that makes the dependency, the last one found,
    // kept for the failure message.
    QHash<QString, QString> actual; // "from -> to", a file's include that makes it
    const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s+\"([^\"]+)\""),
                                     QRegularExpression::MultilineOption);
    QDirIterator files(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString from = folderOfPath(file.fileName());
        auto it = include.globalMatch(QString::fromUtf8(file.readAll()));
        while (it.hasNext()) {
            const QString included = it.next().captured(1);
            // Includes are resolved by file name alone. A header outside client/src, such as one
            // of Qt or common, has no folder and is skipped, as is an include within one folder.
            const QString to = folderOfHeader.value(QFileInfo(included).fileName());
            if (!to.isEmpty() && to != from)
                actual.insert(from + QStringLiteral(" -> ") + to,
                              file.fileName().mid(root.size()) + QStringLiteral(" includes ") + included);
        }
    }

    const QString table = section(cachedDoc(QStringLiteral("architecture.md")), QStringLiteral("## Folders of client/src"));
    QVERIFY2(!table.isEmpty(), "docs/architecture.md has no section \"## Folders of client/src\"");
    const QRegularExpression name(QStringLiteral("`([a-z_]+)`"));
    const auto names = [&name](const QString &cell) {
        QStringList found;
        auto it = name.globalMatch(cell);
        while (it.hasNext())
            found << it.next().captured(1);
        return found;
    };
    // | folder | holds | includes from below | includes from above |
    QList<QStringList> rows;
    // A folder row starts with "| `" and splits on `|` into at least six pieces: an empty one,
    // four cells, and what follows the last bar.
    for (const QString &line : table.split(QLatin1Char('\n'))) {
        const QStringList cells = line.split(QLatin1Char('|'));
        if (line.startsWith(QStringLiteral("| `")) && cells.size() >= 6)
            rows.append({cells[1], cells[3], cells[4]});
    }
    // Table order is the folders' layering: a folder named in "from below" must come after the
    // row, and one named in "from above" must come before it.
    QStringList order;
    for (const QStringList &row : qAsConst(rows))
        order << names(row[0]).value(0);
    QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    folders.sort();
    QStringList listed = order;
    listed.sort();
    // The table must list exactly the directories of client/src, each once; a duplicate or missing
    // row fails here.
    QCOMPARE(listed, folders);

    QStringList wrong;
    QSet<QString> documented;
    for (int i = 0; i < rows.size(); ++i) {
        for (int column = 1; column <= 2; ++column) {
            for (const QString &to : names(rows[i][column])) {
                const int at = int(order.indexOf(to));
                // A name missing from the table gives index -1 and fails in either column.
                if (column == 1 ? at <= i : (at < 0 || at >= i))
                    wrong << QStringLiteral("%1 lists %2 as %3 it").arg(order[i], to,
                                                                       column == 1 ? QStringLiteral("below")
                                                                                   : QStringLiteral("above"));
                // Recorded even when its direction is wrong, so that a wrong direction is reported
                // once and not also as an undocumented include.
                documented.insert(order[i] + QStringLiteral(" -> ") + to);
            }
        }
    }
    // Both ways: every real dependency must appear in the table, and every dependency the table
    // names must be made by some include.
    for (auto it = actual.cbegin(); it != actual.cend(); ++it) {
        if (!documented.contains(it.key()))
            wrong << QStringLiteral("%1 (%2) is not in the table").arg(it.key(), it.value());
    }
    for (const QString &arrow : qAsConst(documented)) {
        if (!actual.contains(arrow))
            wrong << QStringLiteral("%1 is in the table, the code has no such include").arg(arrow);
    }
    // Sorted so that the message lists problems in a stable order.
    wrong.sort();
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("docs/architecture.md's folders of client/src: %1")
                                             .arg(wrong.join(QStringLiteral("; ")))));
}

// The threads of a client just started with one print queue: as many
// besides its pools' as docs/architecture.md says, each under a name it
// gives them; and those of its template worker.
void DocsMatchCode::clientThreads()
{
    // Copied rather than referenced, since the section and the findFigure calls below work on it.
    const QString architecture = cachedDoc(QStringLiteral("architecture.md"));
    const QString threadsSection = section(architecture, QStringLiteral("## Threads of the client"));
    QVERIFY2(!threadsSection.isEmpty(), "docs/architecture.md has no section \"## Threads of the client\"");
    // Names quoted anywhere in the section, cut like /proc names to 15 characters.
    const QSet<QString> documented = documentedThreadNames(threadsSection);

    DocFigure clientCount;
    DocFigure workerCount;
    QString failure;
    // Both counts are read from the doc before any process starts, so a stale sentence fails
    // without a cupsd.
    QVERIFY2(findFigure(QStringLiteral("architecture.md"),
                        QStringLiteral("A client just started with one driver queue has {} threads besides "
                                       "those of its pools"),
                        &clientCount,
                        &failure),
             qPrintable(failure));
    // Sanitizer builds read the figure in parentheses after the general one, whose "..." skips it;
    // other builds read the general figure before its "(".
    const QString workerPlace = kAddressSanitized || kThreadSanitized
        ? QStringLiteral("a template worker has ... ({} in address- and thread-sanitizer builds)")
        : QStringLiteral("a template worker has {} (");
    // The thread sanitizer's runtime keeps a thread of its own in every
    // process, under the process's name.
    const int sanitizerThreads = kThreadSanitized ? 1 : 0;
    // The worker figure is read from the same section as the names.
    QVERIFY2(findFigure(QStringLiteral("architecture.md"), workerPlace, &workerCount, &failure), qPrintable(failure));

    PrivateCupsd cupsd;
    // The private cupsd is started before the queue is added and before the sandbox is told to use
    // it.
    ZR_START_PRIVATE_CUPSD(cupsd);
    RawPrintListener printer;
    QVERIFY(printer.listen());
    // The queue "Label" sends raw jobs to the listener's port; it is the one print queue the doc's
    // count assumes.
    QVERIFY2(cupsd.addRawQueue(QStringLiteral("Label"), printer.port()), qPrintable(cupsd.errorString()));
    ClientSandbox sandbox(QStringLiteral(ZR_CLIENT_PROGRAM));
    sandbox.useCupsd(cupsd);
    QVERIFY2(sandbox.writeSettings(), qPrintable(sandbox.startError()));
    ClientSocket page;
    // The client is started with the page socket and waits for the queue named "Label"; a null
    // process means the start failed, and the error explains why.
    QProcess *client = sandbox.startAndWait(page, {QStringLiteral("Label")});
    QVERIFY2(client, qPrintable(sandbox.startError()));
    const qint64 pid = client->processId();

    // Threads that start a moment after the client answers are waited for;
    // those of pools come and go with the work.
    const auto unpooled = [pid] {
        // Keeps every thread except those named exactly "Thread (pooled)", the name Qt gives a
        // pool's thread.
        return threadNames(pid).filter(QRegularExpression(QStringLiteral("^(?!Thread \\(pooled\\)$)")));
    };
    // Retried for up to 30 s, since some threads start only after the client first answers. The
    // sanitizer's extra thread is added to the doc's figure.
    QTRY_VERIFY2_WITH_TIMEOUT(unpooled().size() == int(clientCount.value) + sanitizerThreads,
                              qPrintable(QStringLiteral("docs/architecture.md says a client just started has %1 "
                                                        "threads besides its pools', it has %2: %3")
                                             .arg(clientCount.text)
                                             .arg(unpooled().size())
                                             .arg(unpooled().join(QStringLiteral(", ")))),
                              30000);
    QStringList undocumented;
    // Checked once, after the count has settled. Pooled threads are included, so "Thread (pooled)"
    // must be quoted in the section too.
    for (const QString &name : threadNames(pid)) {
        if (!documented.contains(name))
            undocumented << name;
    }
    // The failure lists both the unknown names and all threads, to show what the doc should quote.
    QVERIFY2(undocumented.isEmpty(),
             qPrintable(QStringLiteral("threads that docs/architecture.md's \"Threads of the client\" names nowhere "
                                       "(as \"name\"): %1; all: %2")
                            .arg(undocumented.join(QStringLiteral(", ")),
                                 threadNames(pid).join(QStringLiteral(", ")))));

    // The spare worker, made with the engine.
    qint64 worker = 0;
    // The first child process named ZRPrintTemplateWorker; value(0) gives 0 while there is none,
    // so the retry goes on.
    const auto findWorker = [&] {
        worker = childrenNamed(pid, QStringLiteral("ZRPrintTemplateWorker")).value(0);
        return worker > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(findWorker(), 30000);
    // The worker's threads, pooled or not, must equal the doc's figure plus the sanitizer's
    // thread, within 30 s.
    QTRY_VERIFY2_WITH_TIMEOUT(threadNames(worker).size() == int(workerCount.value) + sanitizerThreads,
                              qPrintable(QStringLiteral("docs/architecture.md says a template worker has %1 threads, "
                                                        "it has %2: %3")
                                             .arg(workerCount.text)
                                             .arg(threadNames(worker).size())
                                             .arg(threadNames(worker).join(QStringLiteral(", ")))),
                              30000);
}

// Runs the test functions under a QCoreApplication, with no GUI application.
QTEST_GUILESS_MAIN(DocsMatchCode)
#include "tst_docs_match_code.moc"
