#pragma once

// The client's request side as the program runs it, in process, with one
// page connected over the plain WebSocket on loopback: the parcel-label
// template is served on loopback, fetched once, then taken from the disk
// cache; the previews come from a 203 dpi printer. A private cupsd answers
// the spooler's questions as the system's does on a user's machine; without
// one they fail at once.

#include "bench_data.h"
#include "percentile.h"
#include "waybill_preview.h"

#include "configuration.h"
#include "general_config.h"
#include "client_socket.h"
#include "free_ports.h"
#include "printer/printer.h"
#include "printing_service.h"
#include "private_cupsd.h"
#include "scripted_http_server.h"
#include "temp_program_folder.h"
#include "web_socket_config.h"
#include "web_socket_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QSslConfiguration>

#include <memory>

// One T, made on first use and deleted with the application while Qt still
// runs; later ones go first.
template <typename T>
T &applicationLifetime()
{
    static T *object = nullptr;
    if (!object) {
        object = new T;
        qAddPostRoutine([] {
            delete object;
            object = nullptr;
        });
    }
    return *object;
}

struct PreviewPipeline
{
    static inline const QString PrinterName = QStringLiteral("Bench label printer");
    static inline const QString TemplatePath = QStringLiteral("/templates/waybill_100x150.xml");

    PrivateCupsd cupsd;
    bool spooler = false;
    TempProgramFolder folder;
    ScriptedHttpServer server;
    QNetworkAccessManager nam;
    QByteArray templateMarkup;
    std::unique_ptr<PrintingService> service;
    std::unique_ptr<WebSocketManager> sockets;
    std::unique_ptr<ClientSocket> page;
    QString error;
    QString lastAnswer;
    // Task IDs stay unique over every run: finished tasks stay queued.
    qint64 tasks = 0;

    PreviewPipeline()
    {
        // Before any spooler call: libcups reads where its server is once.
        spooler = cupsd.start();
        templateMarkup = waybillTemplate(benchDataFolder());
        if (templateMarkup.isEmpty() || !server.start()) {
            error = QStringLiteral("waybill template not found or not served");
            return;
        }
        // As a template service answers: good for an hour, so the program's
        // disk cache serves it after the first request.
        server.route(TemplatePath, ScriptedHttpServer::Response::ok(templateMarkup, "text/plain")
                                       .header("Cache-Control", "max-age=3600"));
        auto *cache = new QNetworkDiskCache(&nam);
        cache->setCacheDirectory(folder.filePath(QStringLiteral("temp")));
        nam.setCache(cache);
        Configuration::instance()->generalConfig()->setEnableHttpdns(false);

        const quint16 port = freeLoopbackPorts(2);
        const quint16 securePort = port ? quint16(port + 1) : 0;
        WebSocketConfig *config = Configuration::instance()->webSocketConfig();
        config->setListenAddress(QHostAddress::LocalHost);
        config->setNonSecurePort(port);
        config->setSecurePort(securePort);

        service = std::make_unique<PrintingService>(&nam);
        auto *printer = new Printer(PrinterName);
        printer->setResolution(203);
        service->printerManager()->addPrinter(PrinterName, printer);
        sockets = std::make_unique<WebSocketManager>(service.get());
        page = std::make_unique<ClientSocket>();
        if (!sockets->start(QSslConfiguration::defaultConfiguration())
            || !page->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port))))
            error = QStringLiteral("WebSocket server not reachable on loopback");
    }

    QUrl templateUrl() const { return server.url(TemplatePath); }

    // Sends the request under a new task ID and waits for its answer; false
    // when none came or it was not a success.
    bool request(const QString &previewType, const QStringList &codes)
    {
        const int before = page->frames().size();
        const QString taskID = QStringLiteral("BENCH-%1").arg(++tasks);
        const QJsonObject request = waybillPreviewRequest(templateUrl(), PrinterName, taskID, previewType, codes);
        page->socket().sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        lastAnswer = page->next(before, 60000);
        return QJsonDocument::fromJson(lastAnswer.toUtf8()).object().value(QLatin1String("status")).toString()
            == QLatin1String("success");
    }

    // Milliseconds until the answer to request(); < 0 when it was no success.
    double timedRequest(const QString &previewType, const QStringList &codes)
    {
        QElapsedTimer timer;
        timer.start();
        const bool answered = request(previewType, codes);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        return answered ? ms : -1;
    }

    void clearOutput() { QDir(PrintingService::outputPath()).removeRecursively(); }

    static PreviewPipeline &instance() { return applicationLifetime<PreviewPipeline>(); }
};
