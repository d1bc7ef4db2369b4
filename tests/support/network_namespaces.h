#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Two network namespaces of the test's own, joined by a virtual Ethernet
// link named `linkName()` on both ends: 10.201.0.1/24 in the first,
// 10.201.0.2/24 in the second, each with its own loopback. Made and removed
// with iproute2; nothing of the machine's own network is touched.
class NetworkNamespaces
{
public:
    NetworkNamespaces();
    ~NetworkNamespaces();

    NetworkNamespaces(const NetworkNamespaces &) = delete;
    NetworkNamespaces &operator=(const NetworkNamespaces &) = delete;

    // False, with the reason, where namespaces cannot be made (no root).
    bool create();
    QString errorString() const { return m_error; }

    static QString linkName() { return QStringLiteral("zrlan0"); }
    static QString address(int index) { return QStringLiteral("10.201.0.%1").arg(index + 1); }
    // A command line prefix that runs a program in the namespace.
    QStringList launcher(int index) const;

    // Runs `work` with this thread in the namespace: sockets it makes stay
    // there, and connections it opens start from there.
    bool runInside(int index, const std::function<void()> &work);

private:
    bool ip(const QStringList &arguments);
    QString name(int index) const;

    QString m_ip;
    QString m_prefix;
    bool m_made[2] = {false, false};
    QString m_error;
};
