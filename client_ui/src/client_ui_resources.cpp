/*
 * Registers the dialogs resources once, even when called from several threads.
 */
#include "client_ui_resources.h"

#include <QtGlobal>

#include <mutex>

void initClientUiResources()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(dialogs); });
}
