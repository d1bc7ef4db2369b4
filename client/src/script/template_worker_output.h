#pragma once

#include "template_worker_messages.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>

#include <memory>

class QSocketNotifier;

// A frame's body, handed over once: its receiver takes the bytes out, so
// nothing else holds them when they are decoded.
using FrameBody = std::shared_ptr<QByteArray>;
Q_DECLARE_METATYPE(FrameBody)

// A template worker's standard output, read on a thread of its own that
// every worker's output shares: the pipe is drained and frames gathered
// there, and each whole frame reaches the owner by a queued signal. An
// answer of any size costs the owner's thread only the hand-over.
class TemplateWorkerOutput : public QObject
{
    Q_OBJECT
public:
    // Reads the pipe's read end, which it takes, from now on.
    static TemplateWorkerOutput *open(int readEnd);
    // Stops reading and goes, closing the pipe; signals it had already
    // sent may still arrive.
    void close();

signals:
    // A whole frame's body; `more` when bytes followed it.
    void frameRead(const FrameBody &body, bool more);
    // A frame past the bound: nothing more is read.
    void broken();
    // The other end closed, after every frame read before.
    void ended();

private:
    explicit TemplateWorkerOutput(int readEnd);
    ~TemplateWorkerOutput() override;

    void watch();
    void read();
    void stop();

    int m_readEnd;
    QSocketNotifier *m_notifier = nullptr;
    TemplateWorkerMessages::Reader m_reader;
};
