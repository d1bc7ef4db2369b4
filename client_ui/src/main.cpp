#include "configuration.h"
#include "general_config.h"
#include "global.h"
#include "web_socket_config.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QApplication::setApplicationName(QStringLiteral("ZRPrintClient"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_TEXT));

    Configuration *config = Configuration::instance();
    QTextStream out(stdout);
    out << "ZRPrintClient " << QApplication::applicationVersion() << '\n'
        << "program folder: " << Global::programPath() << '\n'
        << "settings file:  " << config->settings()->fileName() << '\n'
        << "WebSocket ports: " << config->webSocketConfig()->nonSecurePort() << " (plain), "
        << config->webSocketConfig()->securePort() << " (TLS)\n"
        << "The print service and desktop shell are not built yet; exiting.\n";
    return 0;
}
