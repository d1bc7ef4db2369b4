// The main of a fuzz target built without libFuzzer: runs every input of the
// given files and folders once (by default the target's seed corpus), so
// that a kept finding fails the test again should its fault come back.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size);

namespace {

// Far above what any input may take under libFuzzer (2 s), so that only a
// hang that came back trips it, not a loaded machine.
const qint64 kSlowInputMs = 20000;

QStringList inputFiles(const QStringList &paths)
{
    QStringList files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isDir()) {
            files.append(path);
            continue;
        }
        const QDir dir(path);
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
            files.append(dir.filePath(name));
    }
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList paths;
    for (int i = 1; i < argc; ++i)
        paths.append(QString::fromLocal8Bit(argv[i]));
    if (paths.isEmpty())
        paths.append(QStringLiteral(ZR_FUZZ_CORPUS));
    LLVMFuzzerInitialize(&argc, &argv);

    const QStringList files = inputFiles(paths);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no inputs in %s\n", qPrintable(paths.join(QLatin1Char(' '))));
        return 1;
    }
    int slow = 0;
    for (const QString &file : files) {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file));
            return 1;
        }
        const QByteArray bytes = input.readAll();
        QElapsedTimer timer;
        timer.start();
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        if (timer.elapsed() > kSlowInputMs) {
            std::fprintf(stderr, "%s took %lld ms\n", qPrintable(file), static_cast<long long>(timer.elapsed()));
            ++slow;
        }
    }
    std::fprintf(stderr, "replayed %d inputs\n", int(files.size()));
    return slow ? 1 : 0;
}
