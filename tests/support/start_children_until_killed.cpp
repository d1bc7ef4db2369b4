// Starts children one after another from a second thread until it is
// killed, and says each start on its standard output as it begins. Every child is
// /bin/sh with the marker given as an argument, reading its input to the
// end: it ends once its input is closed here, or once this program is gone.
// A test kills this program in the middle of a start and looks for
// anything with the marker left behind.
//
// A start that forks this program is held in the parent for a while after
// the fork, as a large program is held by the copy of its memory: a kill
// then lands inside that start as often as not.
#include "spawned_process.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

#include <pthread.h>
#include <time.h>

namespace {

void holdForkingParent()
{
    const timespec hold{0, 20 * 1000 * 1000};
    nanosleep(&hold, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    pthread_atfork(nullptr, holdForkingParent, nullptr);
    QCoreApplication application(argc, argv);
    const QString marker = application.arguments().value(1);
    QThread *starter = QThread::create([marker] {
        for (;;) {
            // Said before the start: the test's kill lands inside it.
            std::fputs("starting\n", stdout);
            std::fflush(stdout);
            SpawnedProcess child;
            if (!child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line"),
                                                         QStringLiteral("sh"), marker}))
                std::_Exit(1);
            child.closeWriteChannel();
            child.waitForFinished(-1);
        }
    });
    starter->start();
    return application.exec();
}
