#pragma once

#include "error.h"
#include "printer_list_text.h"
#include "site.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class PrintingService;
class Printer;

// The request protocol of one WebSocket connection: parses each JSON request,
// dispatches it on its "cmd" word and emits every reply as compact JSON text.
// Accepted print tasks send their own replies through sendMessage. GUI thread
// only; the connection's worker owns it.
class MessageProcessor : public QObject
{
    Q_OBJECT
public:
    // The most an answer may take, in UTF-8 bytes: what may wait to be sent
    // to a page. One that would not fit is not sent: the page is answered
    // with 7 and a detail that names the bound, and answerRefused asks for
    // the connection to be closed.
    static constexpr qint64 MaxAnswerBytes = 16 * 1024 * 1024;

    // The scheme ("http" or "https") and host of the connection become the
    // base of the file URLs in task replies.
    MessageProcessor(PrintingService *service, const QString &scheme, const QString &host,
                     QObject *parent = nullptr);
    ~MessageProcessor() override;

    // What handling a request needs of its text, taken out on any thread:
    // parsing a large request costs time that grows with it.
    struct ParsedRequest
    {
        QJsonObject request;
        // The reply when the text is not JSON, and what the log says of it.
        QJsonObject invalidReply;
        QString parseFailure;
        // A print keeps its text, the bytes the page sent and no copy of
        // them; other commands need none of it.
        QByteArray printText;
        QString excerpt;
        // The length of the text, for a request kept while it waits.
        qint64 textBytes = 0;
        // A request ID too large to be copied and written on the thread
        // that answers pages: the request holds echoStandIn in its place,
        // and its answers are written with echoText, its JSON text made
        // where the request was parsed.
        QString echoStandIn;
        QByteArray echoText;
    };
    static ParsedRequest parse(const QByteArray &json);

signals:
    void asyProcess(const QString &message);
    // The answer as UTF-8 JSON text.
    void resulted(const QByteArray &message);
    void forceQuitCommand();
    void showPrinterConfigCommand(const QString &printerName);
    // An answer did not fit: its error answer was sent in its place.
    void answerRefused(const QString &reason);
    // The text handled was a request with a command the client has, not
    // one answered only with an error.
    void commandReceived();

public slots:
    // Handles one request completely; returns its "requestID" when that is a
    // string, else "".
    QString process(const QString &message);
    // The same for the request's UTF-8 text, which it parses without a
    // copy of it.
    QString processUtf8(const QByteArray &json);
    // The same once the text is parsed.
    QString processParsed(ParsedRequest parsed);
    // The site of the connection's page: its tasks and their templates are
    // apart from every other site's.
    void setSite(const Site &site) { m_site = site; }
    // The bytes the page may still be sent; MaxAnswerBytes unless set.
    void setAnswerRoom(const std::function<qint64()> &room) { m_answerRoom = room; }
    void sendMessage(const QJsonObject &message);

private:
    using Handler = QJsonObject (MessageProcessor::*)(const QJsonObject &request);
    struct Command
    {
        const char *name;
        Handler handler;
    };
    static const Command s_commands[];

    // The reply envelope: "cmd", "requestID" and "taskID" as the request gave
    // them, the status word and the code's standard text.
    static QJsonObject makeResponse(Error::Code code, const QJsonObject &request);
    static QJsonObject invalidJsonResponse(const QByteArray &json, const QJsonParseError &parseError);
    // A failure reply with the error's detail, when it has one.
    static QJsonObject makeFailure(const Error &error, const QJsonObject &request);
    qint64 answerRoom() const;
    // False, and the error sent in its place, when an answer (or a
    // request's answer) of that many bytes does not fit the room.
    bool fitsAnswerRoom(const QJsonObject &answer, qint64 bytes);
    void emitAnswer(const QByteArray &text);
    // Sends the answer with key set to the JSON text made ready beforehand.
    void sendWithText(const QJsonObject &answer, QLatin1String key, const PrinterListText::Text &value);
    // Sends the answer with each key of texts set to its JSON text, the
    // request ID its echo's when it stands in for one.
    void sendSpliced(const QJsonObject &answer, QMap<QString, QByteArray> texts);
    // The JSON text of the request ID the answer's stands in for, or null.
    const QByteArray *echoOf(const QJsonObject &answer) const;
    void forgetEcho(const QJsonObject &answer);
    // Sends the error in place of an answer (or a request's answer) of that
    // many bytes, at least, that does not fit the room.
    void refuseAnswer(const QJsonObject &answer, qint64 bytes, qint64 room);
    // Replies once ask has run on the spooler's thread: its error (code and
    // detail), and the keys it put in the reply. Keeps of the request only
    // the envelope's keys; keptText is what ask holds of it besides. Returns
    // the reply at once when the spooler calls of pages are at their bound,
    // else an empty object.
    QJsonObject answerFromSpooler(const QJsonObject &request, const QString &keptText,
                                  const std::function<Error(QJsonObject &response)> &ask);
    // Up to the spooler's print wait: a request that names a printer waits
    // for the client to know its printers; a print that names none waits for
    // the first look at the default printer to end and for the client to
    // have that printer. Any later print of the page waits behind a waiting
    // print. False when the request is to be handled at once; true when it
    // waits, or was refused because it could not wait behind the page's
    // earlier prints. print: it is a print, and message its text.
    bool waitsForPrinters(const QByteArray &message, const QJsonObject &request, bool print, qint64 textBytes);
    // Whether the request still has to wait, its time aside.
    bool mustWait(const QJsonObject &request, bool print) const;
    // Handles the requests that need wait no longer, fails the prints that
    // waited too long for the default, and asks for another look at it
    // when lookAgain.
    void handleWaitingRequests(bool lookAgain);

    bool defaultPrinterReady() const;
    static bool namesPrinter(const QJsonObject &request, bool print);
    // The handler of a command other than "print"; null for none.
    static Handler handlerOf(const QString &command);
    // Runs the handler and sends its reply, unless the reply follows later.
    void answer(Handler handler, const QJsonObject &request);
    // No reply on success: the task answers for itself.
    void handlePrint(const QByteArray &message, QJsonObject &request);
    // Without waiting for the default printer.
    void startPrint(const QByteArray &message, QJsonObject &request);
    QJsonObject handleGetTaskStatus(const QJsonObject &request);
    QJsonObject handleGetComputerInfo(const QJsonObject &request);
    QJsonObject handleSetGlobalConfig(const QJsonObject &request);
    QJsonObject handleGetGlobalConfig(const QJsonObject &request);
    QJsonObject handleClearCache(const QJsonObject &request);
    QJsonObject handleGetAgentInfo(const QJsonObject &request);
    QJsonObject handleExit(const QJsonObject &request);

    // Printer commands. Those that ask the spooler answer once it has
    // answered, and the printer lists at once (both return an empty
    // object).
    QJsonObject handleGetPrinters(const QJsonObject &request);
    QJsonObject handleGetLocalPrinters(const QJsonObject &request);
    QJsonObject handleGetPrinterInfo(const QJsonObject &request);
    QJsonObject handlePrinterConfig(const QJsonObject &request);
    QJsonObject handleSetPrinterConfig(const QJsonObject &request);
    QJsonObject handleGetPrinterConfig(const QJsonObject &request);
    QJsonObject handleClearPrintJobs(const QJsonObject &request);
    QJsonObject handleClearUnfinishedTask(const QJsonObject &request);
    // The client's printer that the request's "printer" names, or nullptr;
    // a request naming none is logged.
    Printer *requestedPrinter(const QJsonObject &request) const;

    struct WaitingRequest
    {
        bool print = false;
        // A print's text; empty for another command.
        QByteArray message;
        QJsonObject request;
        // What it counts for against WaitingRequestByteLimit.
        qint64 bytes = 0;
        QElapsedTimer waited;
    };

    PrintingService *m_service = nullptr;
    QString m_scheme;
    QString m_host;
    QList<WaitingRequest> m_waiting;
    // The prints among them.
    int m_waitingPrints = 0;
    QTimer m_defaultPrinterPoll;
    Site m_site;
    std::function<qint64()> m_answerRoom;
    // The JSON text of each large request ID by its stand-in, until the
    // request is answered.
    QHash<QString, QByteArray> m_echoes;
};
