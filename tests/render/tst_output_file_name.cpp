/*
 * Checks the names Render::outputFileName hands out for rendered output. Each lies in the output
 * folder of the temporary program folder and is built from date, time, a process-wide counter, the
 * page index, random hex and an optional extension. The slots run in declaration order, which the
 * first one relies on to see counter zero. Later slots check that the counter rises by one per
 * name and that the random part differs between names. They also check that a blocked output
 * folder still yields a path inside it, and that GlobalIndex hands out distinct values across
 * threads.
 */
#include "global_index.h"
#include "render.h"
#include "temp_program_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Date, time with milliseconds, counter, page index, 96 random bits in hex,
// extension.
const QRegularExpression NamePattern(
    QStringLiteral("^(\\d{8})_(\\d{6})_(\\d{3})_(\\d+)_(\\d+)_([0-9a-f]{24})(\\.[a-z]+)?$"));

} // namespace

class TestOutputFileName : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole test, so every slot names files under the same program folder.
    TempProgramFolder m_folder;

private slots:
    // Runs first: nothing in this program has drawn from the counter yet.
    void theFirstNameOfARunCarriesCounterZero()
    {
        // Page 5 lands in capture 5, apart from the counter in capture 4.
        const QString name = Render::outputFileName(QStringLiteral(".jpg"), 5);
        const QRegularExpressionMatch match = NamePattern.match(QFileInfo(name).fileName());
        QVERIFY2(match.hasMatch(), qPrintable(name));
        QCOMPARE(match.captured(4), QStringLiteral("0"));
        QCOMPARE(match.captured(5), QStringLiteral("5"));
    }

    void namesLieInOutputAndKeepCounterAndPageApart()
    {
        // The date is read before and after the calls, so a run crossing midnight passes with
        // either date.
        const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd"));
        const QString first = Render::outputFileName(QStringLiteral(".pdf"), 23);
        const QString second = Render::outputFileName(QString(), 3);
        const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd"));

        const QString output = QDir(m_folder.path()).absoluteFilePath(QStringLiteral("output"));
        // The folder must exist after the calls, so asking for a name also creates it.
        QVERIFY(QFileInfo(output).isDir());
        for (const QString &name : {first, second}) {
            QCOMPARE(QFileInfo(name).absolutePath(), output);
            QVERIFY(name.startsWith(output + QLatin1Char('/')));
        }
        const QRegularExpressionMatch a = NamePattern.match(QFileInfo(first).fileName());
        const QRegularExpressionMatch b = NamePattern.match(QFileInfo(second).fileName());
        QVERIFY2(a.hasMatch() && b.hasMatch(), qPrintable(first + " " + second));
        QVERIFY(a.captured(1) == before || a.captured(1) == after);
        QCOMPARE(a.captured(5), QStringLiteral("23"));
        QCOMPARE(a.captured(7), QStringLiteral(".pdf"));
        // An empty extension leaves capture 7 unmatched, so the name ends with the hex part.
        QCOMPARE(b.captured(7), QString());
        // Consecutive calls take consecutive counter values.
        QCOMPARE(b.captured(4).toInt(), a.captured(4).toInt() + 1);
        // Counter 1 with page 23 and counter 12 with page 3 must not meet.
        QVERIFY(first.contains(QStringLiteral("_%1_23_").arg(a.captured(4))));
    }

    // Anyone who reaches the file server may ask for any name: knowing the
    // time, the counter and the page must not be enough to find a file.
    void namesCarryUnguessableBits()
    {
        // The width is pinned, so a narrower random part fails here.
        QCOMPARE(Render::UnguessableNameBits, 96);
        QSet<QString> parts;
        for (int i = 0; i < 100; ++i) {
            const QRegularExpressionMatch match =
                NamePattern.match(QFileInfo(Render::outputFileName(QStringLiteral(".jpg"), 0)).fileName());
            QVERIFY(match.hasMatch());
            // Only the random part is collected, so distinct counters or times cannot hide a
            // repeat.
            parts.insert(match.captured(6));
        }
        QCOMPARE(parts.size(), 100);
    }

    void aMissingOutputFolderStillNamesAPathInsideIt()
    {
        // The name is expected under this folder while it exists, not under m_folder.
        TempProgramFolder blocked;
        // A file where the folder should be: it can be neither made nor entered.
        blocked.writeFile(QStringLiteral("output"), "not a folder");
        const QString name = Render::outputFileName(QStringLiteral(".jpg"), 0);
        QVERIFY2(name.startsWith(blocked.filePath(QStringLiteral("output")) + QLatin1Char('/')), qPrintable(name));
        QFile file(name);
        // Opening fails because one component of the path is a regular file.
        QVERIFY(!file.open(QIODevice::WriteOnly));
        // Only the blocking file remains at the top level, so nothing was written beside it
        // instead.
        QCOMPARE(QDir(blocked.path()).entryList(QDir::Files), QStringList{QStringLiteral("output")});
    }

    void concurrentCountersNeverRepeat()
    {
        constexpr int Threads = 8;
        constexpr int PerThread = 1000;
        // One vector per thread, each written only by its own thread, so the vectors need no
        // locking.
        std::vector<std::vector<int>> drawn(Threads);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back(QThread::create([&drawn, t] {
                for (int i = 0; i < PerThread; ++i)
                    drawn[size_t(t)].push_back(GlobalIndex::instance()->next());
            }));
        }
        // Every thread is created before any starts, so they begin close together and their draws
        // overlap.
        for (auto &thread : threads)
            thread->start();
        // Waits up to 30 seconds per thread.
        for (auto &thread : threads)
            QVERIFY(thread->wait(30000));
        QSet<int> all;
        for (const auto &values : drawn) {
            for (int value : values)
                all.insert(value);
        }
        // 8 threads of 1000 draws must give 8000 distinct values; any repeat shrinks the set.
        QCOMPARE(all.size(), Threads * PerThread);
    }
};

QTEST_GUILESS_MAIN(TestOutputFileName)
#include "tst_output_file_name.moc"
