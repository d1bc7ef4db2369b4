#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebSocket>

#include "test_child_process.h"

// Debian's headless chromium, driven through its DevTools protocol: one
// page, scripts run in it as the page's own. The browser reads its
// certificate database in `home`/.pki/nssdb, so it trusts what was installed
// there and the roots it ships, nothing else.
class HeadlessBrowser
{
public:
    HeadlessBrowser();
    ~HeadlessBrowser();

    HeadlessBrowser(const HeadlessBrowser &) = delete;
    HeadlessBrowser &operator=(const HeadlessBrowser &) = delete;

    // Empty when chromium is not installed.
    static QString program();

    bool start(const QString &home);
    // Loads the page in a new tab and waits until its scripts ran.
    bool open(const QUrl &page);
    // Runs the expression in the page and waits for it (a promise is
    // awaited); its result as JSON. An exception or a time-out gives an
    // undefined value and errorString().
    QJsonValue evaluate(const QString &expression, int timeoutMs = 60000);

    QString errorString() const { return m_error; }

private:
    // The result of one protocol command, or an empty object (errorString).
    QJsonObject command(const QString &method, const QJsonObject &params, int timeoutMs = 30000);

    QTemporaryDir m_profile;
    TestChildProcess m_process;
    QWebSocket m_socket;
    QString m_session;
    int m_lastId = 0;
    QHash<int, QJsonObject> m_replies;
    QString m_error;
};
