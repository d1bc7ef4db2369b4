// Reads the input as what the update server sends: the version list, then
// (after a NUL byte) the hotfix descriptor of the entry the check chose. The
// list is parsed and checked as a version check does; the descriptor is
// loaded by a hotfix task for the chosen entry's URL, which queues a download
// for every file it names (nothing is fetched).

#include "fuzz_qt_init.h"
#include "hotfix_file.h"
#include "hotfix_task.h"
#include "update_process.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), int(size));
    const int split = input.indexOf('\0');
    const QByteArray list = split < 0 ? input : input.left(split);
    const QByteArray descriptor = split < 0 ? QByteArray() : input.mid(split + 1);

    const QMap<QString, UpdateProcess::RemoteVersionInfo> versions =
        UpdateProcess::parseRemoteVersionsInner(QString::fromUtf8(list), QStringLiteral("release"));
    UpdateProcess::RemoteVersionInfo chosen;
    // Every bucket a client may fall into leads somewhere: the ends and the middle.
    for (int bucket : {0, 50, 100})
        UpdateProcess::checkVersions(versions, chosen, bucket);

    if (split >= 0) {
        HotfixTask task(chosen.hotfixUrl, chosen.detail, nullptr);
        task.parseVersionInner(descriptor);
        HotfixFile file;
        file.loadFromString(descriptor);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
