/*
 * Makes and removes two network namespaces with the ip program, named by a prefix holding the
 * process ID and then a or b. create adds both namespaces, a veth pair between them, their
 * addresses, and brings the links up. The destructor deletes only the namespaces it marked as
 * made, so a create that stopped halfway is still cleaned up. runInside moves the calling thread
 * into one namespace with setns and back again. A failing ip call leaves its command and output in
 * m_error.
 */
#include "network_namespaces.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

// findExecutable searches only these directories, not PATH; an empty result makes create fail with
// its reason.
NetworkNamespaces::NetworkNamespaces()
    : m_ip(QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                               QStringLiteral("/usr/bin"), QStringLiteral("/bin")}))
    , m_prefix(QStringLiteral("zr-test-%1-").arg(QCoreApplication::applicationPid()))
{
}

NetworkNamespaces::~NetworkNamespaces()
{
    // Deleting a namespace takes its end of the link, and so the link, along.
    for (int index = 0; index < 2; ++index) {
        if (m_made[index])
            ip({QStringLiteral("netns"), QStringLiteral("delete"), name(index)});
    }
}

QString NetworkNamespaces::name(int index) const
{
    // Index 0 gives suffix a and 1 gives b: process 4242 names zr-test-4242-a and zr-test-4242-b.
    // Only 0 and 1 are valid.
    return m_prefix + QLatin1Char("ab"[index]);
}

QStringList NetworkNamespaces::launcher(int index) const
{
    return {m_ip, QStringLiteral("netns"), QStringLiteral("exec"), name(index)};
}

bool NetworkNamespaces::ip(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(m_ip, arguments);
    // A run past 15 s, a crash or a nonzero exit all count as failure; merged channels bring
    // stderr's reason into the message.
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("ip %1: %2").arg(arguments.join(QLatin1Char(' ')),
                                                  QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

bool NetworkNamespaces::create()
{
    if (m_ip.isEmpty()) {
        m_error = QStringLiteral("ip is not installed (Debian package iproute2)");
        return false;
    }
    for (int index = 0; index < 2; ++index) {
        if (!ip({QStringLiteral("netns"), QStringLiteral("add"), name(index)}))
            return false;
        // Marked at once, so a later failure still has the destructor delete this namespace.
        m_made[index] = true;
    }
    // Both ends are made inside the namespaces, never in the machine's own.
    if (!ip({QStringLiteral("-n"), name(0), QStringLiteral("link"), QStringLiteral("add"), linkName(),
             QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), linkName(),
             QStringLiteral("netns"), name(1)}))
        return false;
    for (int index = 0; index < 2; ++index) {
        const QStringList in{QStringLiteral("-n"), name(index)};
        if (!ip(in + QStringList{QStringLiteral("addr"), QStringLiteral("add"), address(index) + QStringLiteral("/24"),
                                 QStringLiteral("dev"), linkName()})
            || !ip(in + QStringList{QStringLiteral("link"), QStringLiteral("set"), linkName(), QStringLiteral("up")})
            || !ip(in + QStringList{QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                    QStringLiteral("up")}))
            return false;
    }
    return true;
}

bool NetworkNamespaces::runInside(int index, const std::function<void()> &work)
{
    // The thread's own namespace, opened before leaving it, is the way back; /proc/thread-self
    // names this thread's namespace, not the process's.
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(QFile::encodeName(QStringLiteral("/run/netns/") + name(index)).constData(),
                              O_RDONLY | O_CLOEXEC);
    // setns moves only the calling thread, so other threads stay in the test's namespace
    // throughout.
    const bool entered = home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (entered) {
        work();
        // Staying in the namespace would leave the rest of the test running there, so the process
        // stops.
        if (::setns(home, CLONE_NEWNET) != 0)
            qFatal("Cannot return to the test's own network namespace");
    } else {
        m_error = QStringLiteral("cannot enter %1").arg(name(index));
    }
    // Both descriptors are closed whether or not the namespace was entered.
    for (const int fd : {home, target}) {
        if (fd >= 0)
            ::close(fd);
    }
    return entered;
}
