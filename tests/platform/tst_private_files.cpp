/*
 * Checks PrivateFiles. restrictExisting takes group and other access from a folder tree and
 * returns how many entries it changed. restrictNew narrows the mask of this process only.
 * Permissions are compared through mode, which keeps the nine owner, group and other bits;
 * makeFile creates files with chosen bits, and toolMask runs sh to print the mask a started
 * program gets.
 */
#include "private_files.h"
#include "tool_process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr QFile::Permissions AllBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
constexpr QFile::Permissions OpenFile =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
constexpr QFile::Permissions OpenFolder = OpenFile | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

QFile::Permissions mode(const QString &path)
{
    // QFile also sets the User bits for the current user; dropping them leaves only what the
    // file's mode holds.
    return QFile::permissions(path) & AllBits;
}

bool makeFile(const QString &path, QFile::Permissions permissions)
{
    QFile file(path);
    // Permissions are set once the file exists; any failed step gives false.
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1 && file.setPermissions(permissions);
}

// The creation mask a started tool runs with, as the shell prints it.
QByteArray toolMask()
{
    ToolProcess tool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("umask")});
    // The shell prints the mask with a newline, e.g. 0022, so trimming leaves the four digits.
    return tool.run(10000).output.trimmed();
}

} // namespace

class TestPrivateFiles : public QObject
{
    Q_OBJECT

private slots:
    // Everything below loses group and other access; what links point to
    // outside keeps its own.
    void restrictExistingClosesTheTreeButNotLinkTargets()
    {
        QTemporaryDir root;
        const QDir dir(root.path());
        QVERIFY(dir.mkpath(QStringLiteral("tree/log")) && dir.mkpath(QStringLiteral("outside")));
        QVERIFY(makeFile(dir.filePath(QStringLiteral("tree/print.db")), OpenFile));
        QVERIFY(makeFile(dir.filePath(QStringLiteral("tree/log/today.log")), OpenFile | QFile::WriteGroup));
        QVERIFY(makeFile(dir.filePath(QStringLiteral("tree/.hidden")), OpenFile));
        QVERIFY(makeFile(dir.filePath(QStringLiteral("tree/private")), QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(makeFile(dir.filePath(QStringLiteral("outside/shared.txt")), OpenFile));
        for (const char *folder : {"tree", "tree/log", "outside"})
            QVERIFY(QFile::setPermissions(dir.filePath(QLatin1String(folder)), OpenFolder));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside/shared.txt")), dir.filePath(QStringLiteral("tree/file-link"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), dir.filePath(QStringLiteral("tree/folder-link"))));

        // Five entries change: tree, tree/log, print.db, today.log and .hidden. private already
        // has owner bits only, and neither link's target is touched.
        QCOMPARE(PrivateFiles::restrictExisting(dir.filePath(QStringLiteral("tree"))), 5);

        const QFile::Permissions file = QFile::ReadOwner | QFile::WriteOwner;
        const QFile::Permissions folder = file | QFile::ExeOwner;
        QCOMPARE(mode(dir.filePath(QStringLiteral("tree"))), folder);
        QCOMPARE(mode(dir.filePath(QStringLiteral("tree/log"))), folder);
        QCOMPARE(mode(dir.filePath(QStringLiteral("tree/print.db"))), file);
        QCOMPARE(mode(dir.filePath(QStringLiteral("tree/log/today.log"))), file);
        QCOMPARE(mode(dir.filePath(QStringLiteral("tree/.hidden"))), file);
        QCOMPARE(mode(dir.filePath(QStringLiteral("outside"))), OpenFolder);
        QCOMPARE(mode(dir.filePath(QStringLiteral("outside/shared.txt"))), OpenFile);

        // Nothing is left to change; a link given as the root is not followed; a missing path
        // changes nothing.
        QCOMPARE(PrivateFiles::restrictExisting(dir.filePath(QStringLiteral("tree"))), 0);
        QCOMPARE(PrivateFiles::restrictExisting(dir.filePath(QStringLiteral("tree/folder-link"))), 0);
        QCOMPARE(PrivateFiles::restrictExisting(dir.filePath(QStringLiteral("missing"))), 0);
        QCOMPARE(mode(dir.filePath(QStringLiteral("outside"))), OpenFolder);
    }

    // New files and folders are the owner's alone; the programs started
    // keep the mask from before.
    void restrictNewCoversThisProcessButNotItsTools()
    {
        const QByteArray before = toolMask();
        // Starting from 0077, the last compare would prove nothing.
        QVERIFY2(before != "0077", "the test needs a wider mask to start from");
        // The narrowed mask stays in force for the rest of this run.
        PrivateFiles::restrictNew();

        QTemporaryDir root;
        const QDir dir(root.path());
        QFile file(dir.filePath(QStringLiteral("new.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(dir.mkdir(QStringLiteral("new")));
        QCOMPARE(mode(file.fileName()), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(mode(dir.filePath(QStringLiteral("new"))), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // A tool started after the call still gets the earlier mask.
        QCOMPARE(toolMask(), before);
    }
};

QTEST_MAIN(TestPrivateFiles)
#include "tst_private_files.moc"
