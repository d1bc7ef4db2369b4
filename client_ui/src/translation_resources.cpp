/*
 * Registers the compiled-in translation resources once, even when called concurrently.
 */
#include "translation_resources.h"

#include <QtGlobal>

#include <mutex>

void initTranslationResources()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(zr_translations); });
}
