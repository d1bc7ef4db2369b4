/*
 * Decides whether to update and how. start downloads the version list over https, and
 * onVersionsFinished parses its release entries keyed by subType. checkVersions takes the grey
 * entry when it calls for a change and the normal one otherwise, and the status it returns chooses
 * a HotfixTask, an UpgradeTask or no task. A started task's prompt is either accepted at once in
 * silent mode or re-emitted as sendPromptUpdate. Its exit request goes to the UpdateService, and
 * its finished signal ends this process. Without a task, checkResult and finished are emitted one
 * after the other.
 */
#include "update_process.h"

#include "hotfix_task.h"
#include "log_excerpt.h"
#include "program_version.h"
#include "remote_file.h"
#include "update_service.h"
#include "upgrade_task.h"
#include "url_redaction.h"

#include <QDebug>
#include <QDomDocument>
#include <QStringList>
#include <QUrl>

#include <array>

namespace {

using Parts = std::array<quint32, 4>;

// Four dot-separated numbers; a part that does not read as a 32-bit
// unsigned number counts as 0. False unless there are exactly four parts.
bool readVersion(const QString &text, Parts &parts)
{
    const QStringList texts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // Example: "1.2.3" and "1.2.3.4.5" fail, while "1.2.x.4" reads as 1, 2, 0, 4.
    if (texts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const uint value = texts.at(i).toUInt(&ok, 10);
        parts[size_t(i)] = ok ? value : 0;
    }
    return true;
}

} // namespace

UpdateProcess::UpdateStatus UpdateProcess::RemoteVersionInfo::check(const QString &localVersion, int bucket) const
{
    if (version == localVersion)
        return NoUpdate;

    // Example: a percentage of 30 admits buckets up to 30, and bucket 31 gets NoUpdate. Text that
    // is not a number reads as 0.
    const int threshold = percentage.toInt(nullptr, 10);
    if (threshold < bucket) {
        qDebug() << "Local hash code" << bucket << "is greater than remote hash code" << threshold;
        return NoUpdate;
    }

    Parts remote{};
    Parts local{};
    // If either version does not read as four parts, there is no update of either kind.
    if (!readVersion(version, remote) || !readVersion(localVersion, local))
        return NoUpdate;

    enum { Major, Minor, Build, Revision };
    if (remote[Major] == local[Major] && remote[Minor] == local[Minor]) {
        if (remote[Build] != local[Build])
            return remote[Build] > local[Build] ? HotfixNewer : HotfixOlderOrSame;
        return remote[Revision] > local[Revision] ? HotfixNewer : HotfixOlderOrSame;
    }
    if (remote[Major] != local[Major])
        return remote[Major] > local[Major] ? UpgradeNewer : UpgradeOlder;
    return remote[Minor] > local[Minor] ? UpgradeNewer : UpgradeOlder;
}

UpdateProcess::UpdateProcess(const QString &url, QNetworkAccessManager *manager, UpdateService *owner)
    : QObject(owner)
    , m_url(url)
    , m_manager(manager)
    , m_owner(owner)
    , m_versions(new RemoteFile(QUrl(url), this))
{
    m_versions->setMaxBytes(MaxListBytes);
    connect(m_versions, &RemoteFile::finished, this, &UpdateProcess::onVersionsFinished);
}

void UpdateProcess::start()
{
    // An empty URL means the update host is missing; the settings already
    // warned about that key.
    if (m_url.isEmpty()) {
        onVersionsFinished(false);
        return;
    }
    // The list decides which code gets installed: it comes over https only.
    const QUrl url(m_url);
    if (url.scheme() != QLatin1String("https")) {
        qWarning().noquote() << "Refused to download the version list without https:" << redactedUrl(url);
        onVersionsFinished(false);
        return;
    }
    m_versions->download(m_manager, QNetworkRequest::AlwaysNetwork);
}

void UpdateProcess::endWithoutTask()
{
    emit checkResult();
    emit finished();
}

void UpdateProcess::onVersionsFinished(bool ok)
{
    if (!ok) {
        endWithoutTask();
        return;
    }
    qInfo() << "Versions downloaded successfully.";
    const QString text = QString::fromUtf8(m_versions->data());
    // deleteLater rather than delete, because this slot runs inside the object's own finished
    // signal.
    m_versions->deleteLater();
    m_versions = nullptr;

    const QMap<QString, RemoteVersionInfo> versions =
        parseRemoteVersionsInner(text, QStringLiteral("release"));
    if (versions.isEmpty()) {
        endWithoutTask();
        return;
    }

    RemoteVersionInfo chosen;
    const UpdateStatus status = checkVersions(versions, chosen, m_bucket);
    // A step back, or to the same build, is always put to the user.
    if (m_silent && (status == HotfixOlderOrSame || status == UpgradeOlder))
        m_silent = false;
    qDebug() << "Get update status : " << status << m_silent;

    switch (status) {
    case NoUpdate:
        qInfo() << "Current version is up to date:" << programVersion() << "status:" << status;
        endWithoutTask();
        return;
    case HotfixNewer:
    case HotfixOlderOrSame:
        // Both hotfix statuses start the same task; they differ only in whether silence was kept
        // above.
        startTask(new HotfixTask(chosen.hotfixUrl, chosen.detail, m_manager, nullptr));
        return;
    case UpgradeNewer:
    case UpgradeOlder:
        startTask(new UpgradeTask(chosen.installerUrl, chosen.installerMd5, chosen.detail, m_manager, nullptr));
        return;
    }
}

QMap<QString, UpdateProcess::RemoteVersionInfo> UpdateProcess::parseRemoteVersionsInner(const QString &text,
                                                                                         const QString &type)
{
    QMap<QString, RemoteVersionInfo> versions;
    QDomDocument document;
    if (!document.setContent(text)) {
        qCritical().noquote() << "Faile to set xml content :" << logExcerpt(text);
        return versions;
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("versions"))
        return versions;

    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement entry = node.toElement();
        if (entry.isNull() || entry.attribute(QStringLiteral("type")) != type)
            continue;
        RemoteVersionInfo info;
        info.version = entry.attribute(QStringLiteral("version"));
        info.type = entry.attribute(QStringLiteral("type"));
        // A missing percentage means 100, and a missing subType means normal.
        info.percentage = entry.attribute(QStringLiteral("percentage"), QStringLiteral("100"));
        info.hotfixUrl = entry.attribute(QStringLiteral("hotfixUrl"));
        info.installerUrl = entry.attribute(QStringLiteral("installerUrl"));
        info.installerMd5 = entry.attribute(QStringLiteral("installerMd5"));
        info.detail = entry.attribute(QStringLiteral("detail"));
        info.subType = entry.attribute(QStringLiteral("subType"), QStringLiteral("normal"));
        versions.insert(info.subType, info);
    }
    return versions;
}

UpdateProcess::UpdateStatus UpdateProcess::checkVersions(const QMap<QString, RemoteVersionInfo> &versions,
                                                         RemoteVersionInfo &chosen, int bucket)
{
    const QString local = programVersion();
    const auto grey = versions.constFind(QStringLiteral("grey"));
    // The grey entry wins only when it calls for a change. For example, a grey version equal to
    // the local one gives NoUpdate and falls through to normal, which is then chosen even if it
    // also reports NoUpdate.
    if (grey != versions.constEnd()) {
        const UpdateStatus status = grey->check(local, bucket);
        if (status != NoUpdate) {
            chosen = *grey;
            return status;
        }
    }
    const auto normal = versions.constFind(QStringLiteral("normal"));
    if (normal != versions.constEnd()) {
        chosen = *normal;
        return normal->check(local, bucket);
    }
    return NoUpdate;
}

void UpdateProcess::startTask(UpdateTask *task)
{
    // Every connection first: a task can finish or prompt inside start().
    connect(task, &UpdateTask::sendPromptUpdate, this, &UpdateProcess::onPromptUpdate);
    connect(task, &UpdateTask::updateExit, m_owner, &UpdateService::updateExit);
    // The task has no parent; this deleteLater on its own finished signal is what frees it.
    connect(task, &UpdateTask::finished, task, &QObject::deleteLater);
    connect(task, &UpdateTask::finished, this, &UpdateProcess::finished);
    task->start();
}

void UpdateProcess::onPromptUpdate(UpdateTask *task)
{
    if (!task) {
        qWarning() << "Invalid param.";
        return;
    }
    // In silent mode the task is applied without asking; for a hotfix, that writes the descriptor
    // and requests exit.
    if (m_silent)
        task->onUpdate();
    else
        emit sendPromptUpdate(task);
}
