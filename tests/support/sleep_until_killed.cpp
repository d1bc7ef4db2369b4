// Sleeps until a signal ends it. Tests copy it under names of their own to
// play a companion program that runs until it is stopped.
#include <fcntl.h>
#include <unistd.h>

int main()
{
    // A test that fails before it stops its copies must neither hang on
    // their inherited output pipes nor leave them running for good.
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        dup2(null, fd);
    alarm(600);
    for (;;)
        pause();
}
