// Reads the input as what a client sends to the local file server: the first
// byte picks how the rest is split across writes (0: one write, n: writes of
// n & 63 bytes), the rest is the raw request. It goes over a loopback
// connection to a server whose root holds a few outputs and a link leading
// out of it; the client then closes its side and reads the answer.

#include "fuzz_qt_init.h"
#include "global.h"
#include "http_file_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

#include <sys/socket.h>

#include <functional>

namespace {

// Well inside libFuzzer's 2 s: an input the server leaves waiting is given up.
const int kAnswerWaitMs = 500;

QString makeRoot()
{
    const QString root = Global::programPath() + QStringLiteral("/output");
    QDir().mkpath(root + QStringLiteral("/sub"));
    const struct
    {
        const char *name;
        QByteArray bytes;
    } files[] = {
        {"label.pdf", "%PDF-1.4\n%%EOF\n"},
        {"preview.jpg", QByteArray(3000, '\xff')},
        {"data.json", "{\"a\":1}"},
        {"sub/page.html", "<html></html>"},
        {"sub/empty.xml", ""},
    };
    for (const auto &file : files) {
        QFile out(root + QLatin1Char('/') + QLatin1String(file.name));
        if (out.open(QIODevice::WriteOnly))
            out.write(file.bytes);
    }
    QFile(root + QStringLiteral("/../outside.pdf")).open(QIODevice::WriteOnly);
    QFile::link(root + QStringLiteral("/../outside.pdf"), root + QStringLiteral("/link.pdf"));
    return root;
}

bool pumpUntil(const std::function<bool()> &done, int waitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > waitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    static HttpFileServer *server = [] {
        auto *plain = new HttpFileServer(makeRoot(), false);
        plain->start(QHostAddress(QHostAddress::LocalHost), 0, 0);
        return plain;
    }();
    if (size == 0)
        return 0;
    const int chunk = bytes[0] & 63;
    const QByteArray request = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes + 1), int(size - 1));

    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), server->serverPort());
    if (!pumpUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, kAnswerWaitMs))
        return 0;
    for (int at = 0; at < request.size(); at += chunk ? chunk : request.size()) {
        client.write(request.mid(at, chunk ? chunk : request.size()));
        client.flush();
        QCoreApplication::processEvents();
    }
    ::shutdown(int(client.socketDescriptor()), SHUT_WR);
    pumpUntil([&] {
        client.readAll();
        return client.state() == QAbstractSocket::UnconnectedState;
    }, kAnswerWaitMs);
    client.abort();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
