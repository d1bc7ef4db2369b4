#pragma once

#include <QHashFunctions>
#include <QtGlobal>
#include <QString>

class QHostAddress;

// Whose work something is: the key that keeps pages' template runs and tasks
// apart, drawn as browsers draw a site. A web page's site is its scheme and
// registrable domain (the public suffix list), so one party's sub-domains
// are one site and http and https are two; an IP address or a host with no
// registrable domain (localhost) is its own host. A page whose origin is
// opaque ("null": sandboxed frames, file: and data: pages) or absent is a
// site of its own for its one connection. A host of the network is its
// address, together with the page's site when its connection's Origin
// header names one.
// A value type; the null site is no site.
class Site
{
public:
    Site() = default;

    // The site of one connection: origin is its Origin header as sent
    // (empty when absent), lanHost the host of the network it came from
    // (null for a page on this machine). Each call for an opaque or absent
    // origin makes a site no other call makes, in this run or another.
    static Site ofConnection(const QString &origin, const QHostAddress &lanHost);
    // A site known by its text alone, for work that comes from no page.
    static Site named(const QString &text);

    bool isNull() const { return m_key.isNull(); }
    // Whether a page or host of this site is connected now: its work is in
    // use. The GUI thread's, as connections are.
    bool isConnected() const;
    // A page of an opaque or absent origin, a site of its one connection.
    bool isOpaque() const { return m_opaque; }
    // What logs show, and what tells one site from another.
    QString text() const { return m_key; }

    friend bool operator==(const Site &a, const Site &b) { return a.m_key == b.m_key; }
    friend bool operator!=(const Site &a, const Site &b) { return a.m_key != b.m_key; }
    friend uint qHash(const Site &site, uint seed = 0) { return qHash(site.m_key, seed); }

    // Held for as long as one connection of the site is open.
    class Connection
    {
    public:
        explicit Connection(const Site &site);
        ~Connection();
        Q_DISABLE_COPY_MOVE(Connection)

    private:
        QString m_key;
    };

private:
    explicit Site(const QString &key, bool opaque = false)
        : m_key(key)
        , m_opaque(opaque)
    {
    }

    static Site opaque();
    // The site part of a web origin, or a null string for an opaque one.
    static QString webSite(const QString &origin);

    QString m_key;
    bool m_opaque = false;
};
