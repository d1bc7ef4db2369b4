/*
 * Builds a throwaway folder tree for runs of the client and an environment that points its home,
 * XDG, temp, runtime, trust-store and spooler variables into that tree. Callers construct it, may
 * call useCupsd and writeSettings, and only then start copies. Those steps change the environment
 * and the ini files that start() hands on. writeSettings also picks m_firstPort, which every port
 * and URL accessor derives from; before it runs, webSocketUrl() points at port 2. Started
 * processes are owned here and killed on destruction. processOutput and waitForExit help read and
 * wait on them.
 */
#include "client_sandbox.h"

#include "client_socket.h"
#include "free_ports.h"
#include "private_cupsd.h"
#include "test_child_process.h"

#include <QDir>
#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QSettings>

ClientSandbox::ClientSandbox(const QString &program)
    : m_program(program)
{
    // program/resources is where writeSettings later puts both ini files.
    for (const char *name : {"program/resources", "home", "config", "data", "cache", "tmp", "runtime",
                             "root-store"})
        QDir().mkpath(m_root.filePath(QLatin1String(name)));
    // The runtime folder gets owner-only access (0700), the mode XDG_RUNTIME_DIR is expected to
    // have.
    QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Starts from the caller's environment and removes only the listed names, so PATH and the
    // locale still carry through.
    m_environment = QProcessEnvironment::systemEnvironment();
    // Nothing of the caller's leaks in: no shared profile, no proxy, no
    // other device tree or spooler.
    for (const char *name : {"ALLUSERSPROFILE", "http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "ZRPRINT_USB_SYSFS_ROOT",
                             "ZRPRINT_USB_DEVICE_ROOT", "CUPS_SERVERROOT"})
        m_environment.remove(QLatin1String(name));
    m_environment.insert(QStringLiteral("ZRPRINT_HOME"), programFolder());
    m_environment.insert(QStringLiteral("HOME"), home());
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
    m_environment.insert(QStringLiteral("TMPDIR"), m_root.filePath(QStringLiteral("tmp")));
    m_environment.insert(QStringLiteral("ZRPRINT_ROOT_STORE"), rootStore());
    m_environment.insert(QStringLiteral("ZRPRINT_NSS_DB"), nssDatabase());
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // This socket path lies inside the sandbox and this class never creates it, so no spooler
    // answers until useCupsd replaces it.
    m_environment.insert(QStringLiteral("CUPS_SERVER"), m_root.filePath(QStringLiteral("no-cupsd.sock")));
}

ClientSandbox::~ClientSandbox()
{
    // Each child still running is killed, with up to five seconds to end. Children that already
    // ended are left as they are.
    for (const std::unique_ptr<QProcess> &process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

void ClientSandbox::useCupsd(const PrivateCupsd &cupsd)
{
    // The environment is handed over in start(), so this changes only clients started after the
    // call.
    m_environment.insert(QStringLiteral("CUPS_SERVER"), cupsd.socketPath());
    m_environment.insert(QStringLiteral("CUPS_SERVERROOT"), cupsd.folder());
}

bool ClientSandbox::writeSettings()
{
    // The code uses offsets 0 to 4 from the answer, and zero means failure. For example, 40000
    // gives the file server 40000, the secure file server accessor 40001, WebSocket 40002, secure
    // WebSocket 40003 and broadcast 40004.
    m_firstPort = freeLoopbackPorts(5);
    if (!m_firstPort) {
        m_startError = QStringLiteral("no free loopback ports for the client");
        return false;
    }
    QSettings settings(programFile(QStringLiteral("resources/zr_print.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("General/localFileServerPort"), m_firstPort);
    settings.setValue(QStringLiteral("SocketInfo/nonSecurePort"), m_firstPort + 2);
    settings.setValue(QStringLiteral("SocketInfo/securePort"), m_firstPort + 3);
    settings.setValue(QStringLiteral("General/broadcastPort"), m_firstPort + 4);
    settings.setValue(QStringLiteral("SocketInfo/listenAddress"), QStringLiteral("127.0.0.1"));
    settings.setValue(QStringLiteral("Debug/broadcastAddress"), QStringLiteral("127.0.0.1"));
    settings.setValue(QStringLiteral("Debug/needMonitor"), false);
    settings.sync();

    QSettings services(programFile(QStringLiteral("resources/zr_services.ini")), QSettings::IniFormat);
    const QString closed = QStringLiteral("127.0.0.1:1");
    for (const char *key : {"content/host", "support/host", "update/host", "hosts/content", "hosts/gateway",
                            "hosts/gatewaySandbox", "hosts/advertising", "hosts/internationalTemplate"})
        services.setValue(QLatin1String(key), closed);
    services.setValue(QStringLiteral("httpdns/serviceUrl"), QStringLiteral("http://") + closed);
    // status() is checked after sync because write errors show only once the file has been written
    // out.
    services.sync();
    if (settings.status() != QSettings::NoError || services.status() != QSettings::NoError) {
        m_startError = QStringLiteral("the client's settings could not be written");
        return false;
    }
    return true;
}

void ClientSandbox::setSetting(const QString &key, const QVariant &value)
{
    // The temporary QSettings writes the value out when it is destroyed at the end of the
    // statement, so the value is on disk before the caller's next line.
    QSettings(programFile(QStringLiteral("resources/zr_print.ini")), QSettings::IniFormat).setValue(key, value);
}

void ClientSandbox::setServiceSetting(const QString &key, const QVariant &value)
{
    QSettings(programFile(QStringLiteral("resources/zr_services.ini")), QSettings::IniFormat).setValue(key, value);
}

void ClientSandbox::addUnpluggedUsbPrinter(const QString &name)
{
    // The printer's id is a path inside the sandbox that this class never creates.
    setSetting(QStringLiteral("USB_Printer/%1/id").arg(name), filePath(QStringLiteral("no-usb-port")));
}

QProcess *ClientSandbox::start(const QStringList &launcher)
{
    // The vector keeps ownership. The returned pointer stays valid until the sandbox is destroyed,
    // because moving a unique_ptr does not move what it points to.
    m_processes.push_back(std::make_unique<TestChildProcess>());
    QProcess *process = m_processes.back().get();
    process->setProcessEnvironment(m_environment);
    // Merged channels let processOutput return both standard output and standard error.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setWorkingDirectory(m_root.path());
    // For example, {"prlimit", "--nofile=1024:1024"} starts prlimit with that option followed by
    // the client's path.
    if (launcher.isEmpty())
        process->start(m_program, QStringList());
    else
        process->start(launcher.first(), launcher.mid(1) + QStringList{m_program});
    // The result of waitForStarted is not returned, so callers that need it check the process
    // state.
    process->waitForStarted(10000);
    return process;
}

QProcess *ClientSandbox::startAndWait(ClientSocket &page, const QStringList &printers, const QStringList &launcher)
{
    // Clearing the error first keeps a reason from an earlier start from being reported for this
    // one.
    m_startError.clear();
    QProcess *process = start(launcher);
    if (!page.connect(webSocketUrl(), *process)) {
        // Only the last 3000 characters of the output go into the message.
        m_startError = QStringLiteral("the client did not answer: ") + processOutput(process).right(3000);
        qWarning().noquote() << m_startError;
        return nullptr;
    }
    // The printers are awaited in order, and each one gets the whole timeout that waitForPrinter
    // uses by default.
    for (const QString &printer : printers) {
        if (!page.waitForPrinter(printer)) {
            m_startError = QStringLiteral("the client did not list %1 (it lists %2): %3")
                               .arg(printer, page.printerNames().join(QStringLiteral(", ")),
                                    processOutput(process).right(3000));
            qWarning().noquote() << m_startError;
            return nullptr;
        }
    }
    return process;
}

QString ClientSandbox::logText() const
{
    QString text;
    // Only *.log files directly in the log folder are read, since no subdirectory flag is given,
    // in the order the directory lists them.
    QDirIterator files(programFile(QStringLiteral("log")), {QStringLiteral("*.log")}, QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

QString processOutput(QProcess *process)
{
    // readAll consumes the data, so a later call returns only output produced since this one.
    return QString::fromLocal8Bit(process->readAll());
}

bool waitForExit(QProcess *process, int timeoutMs)
{
    // The state is checked first for the case described in the header, where the end was already
    // taken in by an event loop.
    return process->state() == QProcess::NotRunning || process->waitForFinished(timeoutMs);
}
