// The figures docs/limits.md and docs/architecture.md give, read against
// the constants they come from and against the threads a running client
// shows. A row of figures() names a place in a doc (its text around the
// figure, `{}` where the figure stands) and the constant; when the two
// differ the failure names the doc, the place, the doc's figure and the
// constant's value. To add a figure, add a row; when a doc's wording
// changes, change the row's text with it.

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
#include "printer_manager.h"
#include "printer_monitor.h"
#include "printing_service.h"
#include "process_bounds.h"
#include "process_stats.h"
#include "qop_client.h"
#include "adapter/remote/remote_connection.h"
#include "remote_file.h"
#include "remote_resource.h"
#include "render.h"
#include "spooler.h"
#include "spooler_job_source.h"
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

#include <cmath>

namespace {

const qint64 kDayMs = 24LL * 3600 * 1000;

// What a constant counts, and so which of the doc's units it may be given in.
enum class Kind { Bytes, Time, Count };

// A constant as the code has it: its name (and file, when it is read from
// the source) and its value in bytes, milliseconds or a count.
struct CodeValue
{
    QString name;
    Kind kind = Kind::Count;
    double value = 0;
};

CodeValue bytes(const char *name, double value) { return {QString::fromLatin1(name), Kind::Bytes, value}; }
CodeValue ms(const char *name, double value) { return {QString::fromLatin1(name), Kind::Time, value}; }
CodeValue count(const char *name, double value) { return {QString::fromLatin1(name), Kind::Count, value}; }

// The constant's expression as the code writes it, and its value.
#define BYTES(expr) bytes(#expr, double(expr))
#define MS(expr) ms(#expr, double(expr))
#define COUNT(expr) count(#expr, double(expr))

// A constant the code keeps to one source file (`name = value` or
// `name{value}`), read from the file: its value is plain arithmetic of
// integers. NaN when it is not found.
double sourceConstant(const QString &file, const QString &name, QString *error)
{
    QFile source(QStringLiteral(ZR_SOURCE_DIR "/") + file);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = file + QStringLiteral(" cannot be read");
        return std::nan("");
    }
    const QString text = QString::fromUtf8(source.readAll());
    const QRegularExpression definition(QStringLiteral("\\b%1\\s*(?:=|\\{)\\s*([^;{}]+)[;}]")
                                            .arg(QRegularExpression::escape(name)));
    const QRegularExpressionMatch match = definition.match(text);
    if (!match.hasMatch()) {
        *error = file + QStringLiteral(" no longer defines ") + name;
        return std::nan("");
    }
    // 512LL * 1024, qint64(2) << 20: the casts and suffixes go, the numbers
    // stay within what a double holds exactly.
    QString expression = match.captured(1);
    expression.remove(QRegularExpression(QStringLiteral("\\b(?:q?u?int\\d*|qint64|long)\\b")));
    expression.replace(QRegularExpression(QStringLiteral("(\\d)(?:[uU]?[lL]{1,2}|[lL]{1,2}[uU]?|[uU])\\b")),
                       QStringLiteral("\\1"));
    QJSEngine engine;
    const QJSValue value = engine.evaluate(expression);
    if (value.isError() || !value.isNumber()) {
        *error = file + QStringLiteral(": the value of ") + name + QStringLiteral(" is not plain arithmetic: ")
            + match.captured(1);
        return std::nan("");
    }
    return value.toNumber();
}

CodeValue fromSource(Kind kind, const char *file, const char *name, double perUnit = 1)
{
    QString error;
    const double value = sourceConstant(QString::fromLatin1(file), QString::fromLatin1(name), &error);
    CodeValue code{QStringLiteral("%1 (%2)").arg(QLatin1String(name), QLatin1String(file)), kind,
                   value * perUnit};
    if (!error.isEmpty())
        code.name = error;
    return code;
}

// A figure as a doc writes it: "16 MiB", "1,024", "0.25 s", "2 minutes".
struct DocFigure
{
    QString text;
    Kind kind = Kind::Count;
    double value = 0;  // in bytes, milliseconds or a count
    double scale = 1;  // of its unit
    double slack = 0;  // "about 341 KiB": half its last digit either way
};

struct Unit
{
    const char *name;
    Kind kind;
    double scale;
};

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

const QString kNumber = QStringLiteral("(?:\\d[\\d,]*(?:\\.\\d+)?|a|one|two|three|four)");

QString unitPattern()
{
    QStringList names;
    for (const Unit &unit : kUnits)
        names << QString::fromLatin1(unit.name);
    // Longest first, so that "minutes" is not read as "minute".
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return QStringLiteral("(?:\\s?(%1)\\b)?").arg(names.join(QLatin1Char('|')));
}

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
    for (const Unit &unit : kUnits) {
        if (unitName == QLatin1String(unit.name)) {
            figure.kind = unit.kind;
            figure.scale = unit.scale;
        }
    }
    figure.value = amount * figure.scale;
    if (about || unitName == QLatin1String("years")) {
        const int point = digits.indexOf(QLatin1Char('.'));
        const int decimals = point < 0 ? 0 : digits.size() - point - 1;
        figure.slack = 0.5 * std::pow(10.0, -decimals) * figure.scale;
    }
    return figure;
}

// A doc's text with each paragraph on one line and single spaces, so that
// a place is found however the text is wrapped; table rows stay lines.
QString docText(const QString &doc)
{
    QFile file(QStringLiteral(ZR_SOURCE_DIR "/docs/") + doc);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QRegularExpression(QStringLiteral("(?<=[^\\n])\\n(?=[^\\n|])")), QStringLiteral(" "));
    text.replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
    return text;
}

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
    QString pattern = QRegularExpression::escape(place.simplified());
    pattern.replace(QStringLiteral("\\.\\.\\."), QStringLiteral("[^|\\n]*?"));
    pattern.replace(QStringLiteral("\\{\\}"),
                    QStringLiteral("(?<about>about )?(?<number>%1)%2").arg(kNumber, unitPattern()));
    return QRegularExpression(pattern);
}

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
    QString unit;
    for (const Unit &u : kUnits) {
        if (u.kind == figure.kind && u.scale == figure.scale) {
            unit = QLatin1Char(' ') + QLatin1String(u.name);
            break;
        }
    }
    return QString::number(code.value / figure.scale, 'g', 12) + unit;
}

// The names docs/architecture.md gives the client's threads: the quoted
// ones of its section on them, as the system shows them (15 characters).
QSet<QString> documentedThreadNames(const QString &section)
{
    QSet<QString> names;
    const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
    auto it = quoted.globalMatch(section);
    while (it.hasNext())
        names.insert(it.next().captured(1).left(15));
    return names;
}

QString section(const QString &text, const QString &heading)
{
    const int start = text.indexOf(heading);
    if (start < 0)
        return QString();
    const int end = text.indexOf(QRegularExpression(QStringLiteral("\\n#{1,3} ")), start + heading.size());
    return text.mid(start, end < 0 ? -1 : end - start);
}

// The names of a process's threads, as /proc shows them.
QStringList threadNames(qint64 pid)
{
    QStringList names;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    names.sort();
    return names;
}


// The figure a doc gives at a place, or a failure that says why not.
bool findFigure(const QString &doc, const QString &place, DocFigure *figure, QString *failure)
{
    const QString &text = cachedDoc(doc);
    if (text.isEmpty()) {
        *failure = QStringLiteral("docs/%1 cannot be read").arg(doc);
        return false;
    }
    if (place.count(QStringLiteral("{}")) != 1) {
        *failure = QStringLiteral("the row's place must hold one {}: %1").arg(place);
        return false;
    }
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
    return true;
}

} // namespace

Q_DECLARE_METATYPE(CodeValue)

class DocsMatchCode : public QObject
{
    Q_OBJECT

private slots:
    void figures_data();
    void figures();
    void namesExist();
    void clientThreads();
};

void DocsMatchCode::figures_data()
{
    QTest::addColumn<QString>("doc");
    QTest::addColumn<QString>("place");
    QTest::addColumn<CodeValue>("code");

    const auto row = [](const char *doc, const char *place, const CodeValue &code) {
        QTest::addRow("%s: %s", doc, place) << QString::fromLatin1(doc) << QString::fromUtf8(place) << code;
    };
    const char *L = "limits.md";
    const char *A = "architecture.md";
    const CodeValue parsers = count("WebSocketWorker::requestParsers()->maxThreadCount()",
                                    WebSocketWorker::requestParsers()->maxThreadCount());
    const CodeValue workerMemory =
        bytes("TemplateWorkerHandle::addressSpaceBytes()", TemplateWorkerHandle::addressSpaceBytes());

    // Connections and requests
    row(L, "| WebSocket connections, all together | {},", COUNT(WebSocketManager::MaxConnections));
    row(L, "hard limit at start) less {} is lower", COUNT(WebSocketManager::ReservedDescriptors));
    row(L, "is lower, at least {} |", COUNT(WebSocketManager::MinConnections));
    row(L, "| connections of one address other than this machine's (a LAN host) | {} |",
        COUNT(ConnectionShares::MaxPerRemoteAddress));
    ConnectionShares shares;
    shares.setCap(WebSocketManager::MaxConnections);
    row(L, "half the cap ({} of", count("ConnectionShares::remoteCap()", shares.remoteCap()));
    row(L, "| WebSocket handshake | {} |", MS(WebSocketManager::DefaultHandshakeTimeoutMs));
    row(L, "| one message (text or binary) | {} |", BYTES(WebSocketWorker::MaxIncomingMessageSize));
    row(L, "| a message that has begun | {}, then", MS(MessagePace::GraceMs));
    row(L, "then it must have averaged {}/s", BYTES(MessagePace::LeastBytesPerSecond));
    row(L, "({} in all for 16 MiB)",
        ms("GraceMs + MaxIncomingMessageSize / LeastBytesPerSecond",
           MessagePace::GraceMs
               + 1000.0 * WebSocketWorker::MaxIncomingMessageSize / MessagePace::LeastBytesPerSecond));
    row(L, "| what one connection reads ahead (its allowance) | {},", BYTES(PageByteBudget::DefaultOwnAllowance));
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
    row(L, "| LAN discovery | {} hosts listed", COUNT(DiscoverHelper::kMaxClients));
    row(L, "datagrams of {} |", BYTES(DiscoverHelper::kMaxDatagramSize));
    row(L, "Each address other than this machine's may hold {} WebSocket",
        COUNT(ConnectionShares::MaxPerRemoteAddress));
    row(L, "half of the {} the client takes", COUNT(WebSocketManager::MaxConnections));
    row(L, "| 1009 | a message over {} (not read) |", BYTES(WebSocketWorker::MaxIncomingMessageSize));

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
    CodeValue aheadMs = fromSource(Kind::Time, "client/src/script/template_engine.cpp", "UseAheadSlices",
                                   TemplateEngine::fairSliceMs());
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
    row(L, "a run that has had {} of processor time goes on at the lowest",
        ms("TemplateEngine::fairSliceMs() / 2", TemplateEngine::fairSliceMs() / 2));
    row(L, "a thread of the worker looks every {} and ends it",
        fromSource(Kind::Time, "platform/linux/process_bounds.cpp", "watchPeriodMs"));
    row(L, "once it holds more (exit code {})", COUNT(ProcessBounds::MemoryBoundExitCode));
    row(L, "A run with nobody waiting keeps the full {};",
        ms("TemplateEngine::runTimeLimitMs()", TemplateEngine::runTimeLimitMs()));

    // Memory a page or LAN host makes the client hold
    row(L, "pictures inside SVG images and rich text) | {} decoded", BYTES(ImageBudget::DefaultTaskBytes));
    row(L, "| pictures of all running tasks together | {} |", BYTES(ImageBudget::DefaultProcessBytes));
    row(L, "| one picture (an image, a picture inside an SVG image or rich text) | {} pixels",
        COUNT(DataUrlImageCache::MaximumPixels));
    row(L, "| one page to paint | {} pixels", COUNT(Render::MaximumImagePixels));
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
        fromSource(Kind::Bytes, "client/src/network/http_dns_manager.cpp", "answerMaxBytes"));
    row(L, "| the update version list, the hotfix descriptor; an update file | {};",
        BYTES(UpdateProcess::MaxListBytes));
    row(L, "| the update version list, the hotfix descriptor; an update file | ...; {} |",
        BYTES(FileUpdater::MaxFileBytes));
    row(L, "fail after {} without data", MS(RemoteFile::DefaultWatchdogMs));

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

    // The output folder
    row(L, "| the folder | {} |", BYTES(FileMonitor::MaxTotalBytes));
    row(L, "the oldest files the client wrote go until it holds {} |",
        bytes("FileMonitor::MaxTotalBytes / 2", FileMonitor::MaxTotalBytes / 2));
    row(L, "| the end | {} | the clean-up stops", MS(FileMonitor::ExitStopMs));

    // The local file server
    row(L, "| connections at a time | {} |", COUNT(HttpFileServer::DefaultMaxConnections));
    row(L, "| sending the request | {} |", MS(HttpFileServer::DefaultRequestTimeoutMs));
    row(L, "| a reader that takes nothing | {} in which", MS(HttpFileServer::DefaultStallTimeoutMs));
    row(L, "| a file waiting in a connection's send buffer | {} |", BYTES(HttpFileServer::SendBufferBytes));

    // The log
    const Logger::Bounds logBounds;
    row(L, "| received text in a line | first {} |", BYTES(LogExcerptMaxBytes));
    row(L, "| one message | {} |", BYTES(Logger::MessageMaxBytes));
    row(L, "| one place in the code that logs | {} at once",
        bytes("Logger::Bounds::siteBurstBytes", double(logBounds.siteBurstBytes)));
    row(L, "at once, then {} a second",
        bytes("Logger::Bounds::siteBytesPerSecond", double(logBounds.siteBytesPerSecond)));
    row(L, "| today's file | {} |", bytes("Logger::Bounds::dayFileBytes", double(logBounds.dayFileBytes)));
    row(L, "| all files of the log folder | {} |", bytes("Logger::Bounds::totalBytes", double(logBounds.totalBytes)));
    row(L, "one stuck for {} is left", fromSource(Kind::Time, "common/src/logger.h", "m_stallLimit"));

    // The maker's services
    row(L, "| a text value of an uploaded record | first {} |", BYTES(UploadProcessor::MaxValueBytes));
    row(L, "| records of a kind waiting for the next batch | {} records", COUNT(QopClient::MaxPendingRecords));
    row(L, "| records of a kind waiting for the next batch | ... records, {} |", BYTES(QopClient::MaxPendingBytes));
    row(L, "| a post to the gateway | {} |", MS(QopClient::TransferTimeoutMs));
    row(L, "a network failure is tried again up to {} times",
        fromSource(Kind::Count, "common/src/qop_handler.cpp", "kMaxRetries"));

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
    row(L, "then cut off; one that left answers unread is cut off at once) | {} each",
        MS(PrinterManager::DefaultRenderWaitMs));
    row(L, "| calls waiting on cupsd | {} |", MS(PrintingService::SpoolerStopGraceMs));
    row(L, "| spooler calls still running | {} |", MS(PrinterManager::SpoolerEndWaitMs));
    row(L, "| the print record | {} +", MS(PrintDb::ExitWaitMs));
    row(L, "| the output folder clean-up | {} |", MS(FileMonitor::ExitStopMs));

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

void DocsMatchCode::figures()
{
    QFETCH(QString, doc);
    QFETCH(QString, place);
    QFETCH(CodeValue, code);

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
    if (std::abs(figure.value - code.value) > figure.slack) {
        QFAIL(qPrintable(QStringLiteral("docs/%1, at \"%2\": the doc says %3, the code's %4 is %5")
                             .arg(doc, place, figure.text, code.name, inDocUnit(code, figure))));
    }
}

// Every name of the code the docs quote (`PrintDb::MaxBytes`,
// `requestParsers`) is one the code still has, so a renamed constant or
// class leaves no stale name behind.
void DocsMatchCode::namesExist()
{
    QSet<QString> words;
    const QRegularExpression word(QStringLiteral("[A-Za-z_][A-Za-z_0-9]*"));
    const char *folders[] = {"client", "client_ui", "common", "platform", "coredump", "update", "fuzz", "tests/docs"};
    for (const char *folder : folders) {
        QDirIterator files(QStringLiteral(ZR_SOURCE_DIR "/") + QLatin1String(folder),
                           {QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("CMakeLists.txt")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // Programs built of one file bear its name (`fuzz_template`).
            words.insert(QFileInfo(file).completeBaseName());
            auto it = word.globalMatch(QString::fromUtf8(file.readAll()));
            while (it.hasNext())
                words.insert(it.next().captured());
        }
    }
    QVERIFY(!words.isEmpty());
    // `Name`, `Class::Name`, `function()`
    const QRegularExpression quoted(
        QStringLiteral("`([A-Za-z_][A-Za-z_0-9]*(?:::[A-Za-z_][A-Za-z_0-9]*)*)(?:\\(\\))?`"));
    for (const QString &doc : {QStringLiteral("limits.md"), QStringLiteral("architecture.md")}) {
        QStringList missing;
        auto it = quoted.globalMatch(cachedDoc(doc));
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            for (const QString &part : name.split(QStringLiteral("::"))) {
                if (!words.contains(part) && !missing.contains(name))
                    missing << name;
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("docs/%1 names what the code no longer has: %2")
                                                   .arg(doc, missing.join(QStringLiteral(", ")))));
    }
}

// The threads of a client just started with one print queue: as many
// besides its pools' as docs/architecture.md says, each under a name it
// gives them; and those of its template worker.
void DocsMatchCode::clientThreads()
{
    const QString architecture = cachedDoc(QStringLiteral("architecture.md"));
    const QString threadsSection = section(architecture, QStringLiteral("## Threads of the client"));
    QVERIFY2(!threadsSection.isEmpty(), "docs/architecture.md has no section \"## Threads of the client\"");
    const QSet<QString> documented = documentedThreadNames(threadsSection);

    DocFigure clientCount;
    DocFigure workerCount;
    QString failure;
    QVERIFY2(findFigure(QStringLiteral("architecture.md"),
                        QStringLiteral("A client just started with one driver queue has {} threads besides "
                                       "those of its pools"),
                        &clientCount,
                        &failure),
             qPrintable(failure));
    const QString workerPlace = kAddressSanitized || kThreadSanitized
        ? QStringLiteral("a template worker has ... ({} in address- and thread-sanitizer builds)")
        : QStringLiteral("a template worker has {} (");
    // The thread sanitizer's runtime keeps a thread of its own in every
    // process, under the process's name.
    const int sanitizerThreads = kThreadSanitized ? 1 : 0;
    QVERIFY2(findFigure(QStringLiteral("architecture.md"), workerPlace, &workerCount, &failure), qPrintable(failure));

    PrivateCupsd cupsd;
    ZR_START_PRIVATE_CUPSD(cupsd);
    RawPrintListener printer;
    QVERIFY(printer.listen());
    QVERIFY2(cupsd.addRawQueue(QStringLiteral("Label"), printer.port()), qPrintable(cupsd.errorString()));
    ClientSandbox sandbox(QStringLiteral(ZR_CLIENT_PROGRAM));
    sandbox.useCupsd(cupsd);
    QVERIFY2(sandbox.writeSettings(), qPrintable(sandbox.startError()));
    ClientSocket page;
    QProcess *client = sandbox.startAndWait(page, {QStringLiteral("Label")});
    QVERIFY2(client, qPrintable(sandbox.startError()));
    const qint64 pid = client->processId();

    // Threads that start a moment after the client answers are waited for;
    // those of pools come and go with the work.
    const auto unpooled = [pid] {
        return threadNames(pid).filter(QRegularExpression(QStringLiteral("^(?!Thread \\(pooled\\)$)")));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(unpooled().size() == int(clientCount.value) + sanitizerThreads,
                              qPrintable(QStringLiteral("docs/architecture.md says a client just started has %1 "
                                                        "threads besides its pools', it has %2: %3")
                                             .arg(clientCount.text)
                                             .arg(unpooled().size())
                                             .arg(unpooled().join(QStringLiteral(", ")))),
                              30000);
    QStringList undocumented;
    for (const QString &name : threadNames(pid)) {
        if (!documented.contains(name))
            undocumented << name;
    }
    QVERIFY2(undocumented.isEmpty(),
             qPrintable(QStringLiteral("threads that docs/architecture.md's \"Threads of the client\" names nowhere "
                                       "(as \"name\"): %1; all: %2")
                            .arg(undocumented.join(QStringLiteral(", ")),
                                 threadNames(pid).join(QStringLiteral(", ")))));

    // The spare worker, made with the engine.
    qint64 worker = 0;
    const auto findWorker = [&] {
        worker = childrenNamed(pid, QStringLiteral("ZRPrintTemplateWorker")).value(0);
        return worker > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(findWorker(), 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(threadNames(worker).size() == int(workerCount.value) + sanitizerThreads,
                              qPrintable(QStringLiteral("docs/architecture.md says a template worker has %1 threads, "
                                                        "it has %2: %3")
                                             .arg(workerCount.text)
                                             .arg(threadNames(worker).size())
                                             .arg(threadNames(worker).join(QStringLiteral(", ")))),
                              30000);
}

QTEST_GUILESS_MAIN(DocsMatchCode)
#include "tst_docs_match_code.moc"
