#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

// An X server of its own on the first free display (the Debian package
// xvfb), and xdotool run against it.
class PrivateDisplay
{
public:
    ~PrivateDisplay()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
        }
    }

    bool start()
    {
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                 QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                 QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("1280x1024x24")});
        if (!m_server.waitForStarted(10000))
            return false;
        if (!QTest::qWaitFor([this] { return m_server.canReadLine() || m_server.state() == QProcess::NotRunning; },
                             10000))
            return false;
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty())
            return false;
        m_name = QStringLiteral(":") + QString::fromLatin1(number);
        return true;
    }

    QString name() const { return m_name; }

    // A program started with this environment shows its windows here.
    void useIn(QProcessEnvironment &environment) const
    {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), m_name);
    }

    // True when xdotool ran with these arguments and succeeded; output gets
    // what it printed.
    bool xdotool(const QStringList &arguments, QByteArray *output = nullptr) const
    {
        QProcess xdotool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        xdotool.setProcessEnvironment(environment);
        xdotool.start(QStringLiteral("xdotool"), arguments);
        const bool ran = xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
        if (output)
            *output = xdotool.readAllStandardOutput();
        return ran;
    }

    // A key pressed on whichever window has the focus.
    bool press(const QString &key) const { return xdotool({QStringLiteral("key"), key}); }

private:
    QProcess m_server;
    QString m_name;
};
