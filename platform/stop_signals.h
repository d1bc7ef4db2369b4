#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the signals a desktop logout, a service manager or Ctrl+C send to
// end the program (SIGTERM, SIGINT) into a Qt signal on the thread that
// made this object, so the program can shut down in order instead of
// ending on the spot. One instance at a time; destroying it puts the
// previous handling back.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

    // Catches the signals from this moment on, before any event loop or
    // instance exists; the instance made later reports what came meanwhile.
    static void catchFromNow();

signals:
    void stopRequested(int signalNumber);

private:
    void readPending();

    QSocketNotifier *m_notifier = nullptr;
};
