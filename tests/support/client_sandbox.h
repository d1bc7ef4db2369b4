#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <vector>

class ClientSocket;
class PrivateCupsd;

// Everything one run of the built client may touch, in one throwaway folder:
// its program folder, home, XDG folders, temp and runtime folders (the temp
// folder holds the instance lock, so copies started here meet only each
// other), its trust stores (the NSS database is the one a browser run with
// this home reads; the client makes it, as on a fresh account) and the
// spooler it talks to.
class ClientSandbox
{
public:
    explicit ClientSandbox(const QString &program);
    ~ClientSandbox();

    ClientSandbox(const ClientSandbox &) = delete;
    ClientSandbox &operator=(const ClientSandbox &) = delete;

    bool isValid() const { return m_root.isValid(); }
    QString filePath(const QString &name) const { return m_root.filePath(name); }
    QString programFolder() const { return filePath(QStringLiteral("program")); }
    QString programFile(const QString &name) const { return programFolder() + QLatin1Char('/') + name; }
    QString home() const { return filePath(QStringLiteral("home")); }
    QString nssDatabase() const { return home() + QStringLiteral("/.pki/nssdb"); }
    QString rootStore() const { return filePath(QStringLiteral("root-store")); }
    // Where the client keeps its TLS identity.
    QString identityFolder() const { return programFile(QStringLiteral("resources/ca")); }
    QProcessEnvironment &environment() { return m_environment; }

    // No spooler answers until one is given.
    void useCupsd(const PrivateCupsd &cupsd);

    // Settings with free loopback ports, no monitor program, and the
    // service hosts on a closed loopback port; false, with the reason in
    // startError(), when they could not be written.
    bool writeSettings();
    // One more value of zr_print.ini ("group/key") or zr_services.ini.
    void setSetting(const QString &key, const QVariant &value);
    void setServiceSetting(const QString &key, const QVariant &value);
    // A USB label printer the user added that is not plugged in: previews
    // on it need no device.
    void addUnpluggedUsbPrinter(const QString &name);

    quint16 fileServerPort() const { return m_firstPort; }
    quint16 secureFileServerPort() const { return quint16(m_firstPort + 1); }
    quint16 webSocketPort() const { return quint16(m_firstPort + 2); }
    quint16 secureWebSocketPort() const { return quint16(m_firstPort + 3); }
    QUrl webSocketUrl() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(webSocketPort())); }
    QUrl secureWebSocketUrl() const { return QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(secureWebSocketPort())); }

    // Starts the client, behind `launcher` when given (a command that runs
    // the rest of its line, such as `ip netns exec <name>` or `prlimit
    // --nofile=1024:1024`); returns once it runs or failed to.
    QProcess *start(const QStringList &launcher = QStringList());
    // Starts the client and waits until `page` is connected to its plain
    // WebSocket port and the client lists every one of `printers`; null when
    // it did not, with the reason and its output in startError() and the
    // test log.
    QProcess *startAndWait(ClientSocket &page, const QStringList &printers = QStringList(),
                           const QStringList &launcher = QStringList());
    QString startError() const { return m_startError; }

    // Every log file the client wrote, in one text.
    QString logText() const;

private:
    QString m_program;
    QTemporaryDir m_root;
    QProcessEnvironment m_environment;
    quint16 m_firstPort = 0;
    QString m_startError;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// The client's output so far, for failure messages.
QString processOutput(QProcess *process);

// True once the process has ended within the time. waitForFinished alone
// answers false for a process whose end an event loop already took in, as
// waiting for the page's disconnection does.
bool waitForExit(QProcess *process, int timeoutMs);
