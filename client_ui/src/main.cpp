#include "configuration.h"
#include "debug_config.h"
#include "general_config.h"
#include "global.h"
#include "logger.h"
#include "web_socket_config.h"

#include <QApplication>
#include <QDebug>
#include <QSysInfo>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // First, so every message from here on reaches the log.
    qInstallMessageHandler(qtMessageHandler);

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QApplication::setApplicationName(QStringLiteral("ZRPrint"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_TEXT));

    Configuration *config = Configuration::instance();
    Logger *logger = Logger::instance();
    logger->setMaxDays(config->generalConfig()->maxLogDate());
    // Level 0 writes everything; 1 drops debug messages.
    logger->start(Global::programPath() + QStringLiteral("/log/") + QApplication::applicationName(),
                  config->debugConfig()->debug() ? 0 : 1);

    qInfo().noquote().nospace() << QApplication::applicationName() << ' '
                                << QApplication::applicationVersion() << " (" << __DATE__ << ' '
                                << __TIME__ << "), Hostname: " << QSysInfo::machineHostName()
                                << ", PID: " << QApplication::applicationPid()
                                << ", System: " << Global::osName() << ' ' << Global::cpuArchitecture();

    QTextStream out(stdout);
    out << "settings file:  " << config->settings()->fileName() << '\n'
        << "WebSocket ports: " << config->webSocketConfig()->nonSecurePort() << " (plain), "
        << config->webSocketConfig()->securePort() << " (TLS)\n"
        << "The print service and desktop shell are not built yet; exiting.\n";
    return 0;
}
