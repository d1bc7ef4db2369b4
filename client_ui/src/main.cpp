#include "about_dialog.h"
#include "adapter/printer_adapter_driver.h"
#include "adapter/printer_adapter_remote.h"
#include "adapter/printer_adapter_usb.h"
#include "assistant_worker.h"
#include "boot_configuration.h"
#include "child_process.h"
#include "configuration.h"
#include "debug_config.h"
#include "descriptor_limit.h"
#include "discover_helper.h"
#include "general_config.h"
#include "global.h"
#include "http_dns_manager.h"
#include "logger.h"
#include "main_window.h"
#include "printing_service_extend.h"
#include "private_files.h"
#include "process_singleton.h"
#include "program_version.h"
#include "proxy_config.h"
#include "render_manager.h"
#include "start_up.h"
#include "stop_signals.h"
#include "translation_resources.h"
#include "update_service.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QSysInfo>
#include <QTranslator>

#include <csignal>
#include <cstdlib>
#include <memory>

namespace {

const QString kMakerDomain = QStringLiteral("orvanta.com");

void installTranslator(QTranslator &translator, const QString &file)
{
    // A missing catalogue leaves the English source texts.
    if (translator.load(file))
        QCoreApplication::installTranslator(&translator);
}

// Builds the shell, runs the event loop and takes the shell down again in
// reverse order. Called only while this process holds the instance lock.
int runClient(Configuration *config)
{
    auto programDir = std::make_unique<QDir>(Global::programPath());
    BootConfiguration::setAutoBoot(QCoreApplication::applicationName());
    BootConfiguration::setLaunchingConfig();
    config->proxyConfig()->applyProxy();

    restrictProgramFiles(*programDir);
    makeDir(*programDir, QStringLiteral("resources"));
    makeDir(*programDir, QStringLiteral("temp"));
    cleanDir(*programDir, QStringLiteral("output"));

    // The one manager the printing and update services share; it owns the cache.
    auto networkAccessManager = std::make_unique<QNetworkAccessManager>();
    auto *cache = new QNetworkDiskCache;
    cache->setCacheDirectory(programDir->filePath(QStringLiteral("temp/")));
    networkAccessManager->setCache(cache);

    qInfo() << "Start printing client.";
    // Every page, download and printer holds descriptors: all that the
    // system allows, not the small default of a desktop session.
    qInfo() << "Open file limit" << DescriptorLimit::raiseToHard();

    // Driver, USB and LAN peer printers, in the order of their kinds.
    const PrinterManager::Adapters adapters{new PrinterAdapterDriver, new PrinterAdapterUSB,
                                            new PrinterAdapterRemote};
    auto service = std::make_unique<PrintingServiceExtend>(networkAccessManager.get(), adapters,
                                                           new DiscoverHelper);
    auto worker = std::make_unique<AssistantWorker>();
    QObject::connect(worker.get(), &AssistantWorker::tryCheckRemotePrinterConfiguration, service.get(),
                     &PrintingServiceExtend::checkRemotePrinterConfiguration);
    QObject::connect(worker.get(), &AssistantWorker::updateDefaultPrintDataType, service.get(),
                     &PrintingServiceExtend::updateDefaultPrintDataType);
    QObject::connect(service.get(), &PrintingServiceExtend::remotePrinterConfigurationCheck, worker.get(),
                     &AssistantWorker::remotePrinterConfigurationCheck);

    auto updateService = std::make_unique<UpdateService>(networkAccessManager.get());
    auto window = std::make_unique<MainWindow>(service.get(), updateService.get(),
                                               Logger::instance()->logDir());
    window->hide();
    // A logout or kill gets the orderly stop of the "exit" request, also one
    // that came since start.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, service.get(),
                     &PrintingServiceExtend::forceQuitCommand);

    int result = -1;
    if (!service->init()) {
        qCritical() << "Failed to initialize printing service.";
    } else {
        if (config->debugConfig()->needMonitor())
            window->startMonitorProcess();
        updateService->start();
        QObject::connect(window.get(), &MainWindow::sendExitProgram, qApp, &QCoreApplication::quit);
        QObject::connect(window.get(), &MainWindow::logLevelChanged, Logger::instance(),
                         &Logger::changeLogLevel);
        result = QCoreApplication::exec();
    }

    window.reset();
    updateService.reset();
    worker.reset();
    service.reset();
    networkAccessManager.reset();
    programDir.reset();
    // The resolver lives on; its pending lookups must not outlast the
    // application object.
    HttpDnsManager::instance()->abortLookups();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    // A logout or kill during start-up (the TLS identity takes a while on
    // a first start) waits for the orderly stop instead of ending the
    // process halfway.
    StopSignals::catchFromNow();
    // A write to a pipe nobody reads any more (a launcher's, a tool's
    // input) fails with an error rather than ending the client.
    std::signal(SIGPIPE, SIG_IGN);
    // Before anything is written: the log, the print database, the
    // previews and the settings hold recipients' names and numbers.
    PrivateFiles::restrictNew();
    // First, so every message from here on reaches the log.
    qInstallMessageHandler(qtMessageHandler);

    auto app = std::make_unique<QApplication>(argc, argv);
    // Browsers and viewers opened from here run with the mask the program
    // was given, not the one just set for its own files.
    ChildProcess::openDesktopLinksHere();
    QCoreApplication::setApplicationName(QStringLiteral("ZRPrint"));
    QCoreApplication::setOrganizationName(kMakerDomain);
    QCoreApplication::setOrganizationDomain(kMakerDomain);
    QCoreApplication::setApplicationVersion(programVersion());
    // The program lives in the tray: hiding its last window does not end it.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    Configuration *config = Configuration::instance();
    Logger *logger = Logger::instance();
    logger->setMaxDays(config->generalConfig()->maxLogDate());
    // Level 0 writes everything; 1 drops debug messages.
    logger->start(Global::programPath() + QStringLiteral("/log/") + QCoreApplication::applicationName(),
                  config->debugConfig()->debug() ? 0 : 1);

    initTranslationResources();
    auto programTranslator = std::make_unique<QTranslator>();
    installTranslator(*programTranslator, QStringLiteral(":/language/i18n/ZRPrint_")
                                              + config->generalConfig()->locale() + QStringLiteral(".qm"));
    auto qtTranslator = std::make_unique<QTranslator>();
    installTranslator(*qtTranslator, QStringLiteral(":/language/i18n/qt_zh_CN.qm"));

    qInfo().noquote().nospace() << QCoreApplication::applicationName() << ' '
                                << QCoreApplication::applicationVersion() << " (" << AboutDialog::buildTime()
                                << "), Hostname: " << QSysInfo::machineHostName()
                                << ", PID: " << QCoreApplication::applicationPid()
                                << ", System: " << Global::osName() << ' ' << Global::cpuArchitecture();

    // Taken before any folder is touched: a second copy leaves the running
    // one's files alone.
    auto singleton = std::make_unique<ProcessSingleton>();
    int result = -1;
    if (singleton->acquire())
        result = runClient(config);
    else
        qCritical().nospace() << "Failed to lock process mutex, current pid " << QCoreApplication::applicationPid();

    // A render thread or preview drawer left to finish still draws with the
    // fonts and Qt itself: then the program ends without tearing them down.
    if (!RenderManager::waitUntilNothingDraws(RenderManager::DrawingEndWaitMs)) {
        qWarning() << "Drawing still under way" << RenderManager::DrawingEndWaitMs
                   << "ms after the stop: the client ends without tearing down what it draws with";
        singleton->release();
        Logger::instance()->stop();
        std::_Exit(result);
    }
    singleton->release();
    singleton.reset();
    qtTranslator.reset();
    programTranslator.reset();
    app.reset();
    return result;
}
