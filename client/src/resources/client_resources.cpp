/*
 * Registers the compiled-in resources only once, however many callers or threads ask.
 */
#include "client_resources.h"

#include <QtGlobal>

#include <mutex>

void initClientResources()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(client); });
}
