#include "address_sanitizer.h"

#ifdef ZR_ADDRESS_SANITIZER
// Linked into helper processes that bound their own memory: an allocation
// the sanitizer cannot serve fails as it does without the sanitizer (Qt
// throws std::bad_alloc on a null block), rather than ending the process
// with a report. A report is written unsymbolized (modules and offsets):
// symbolizing takes seconds, and the client kills a helper that outlives
// its run's time by one, leaving the report cut short.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1:symbolize=0";
}
#endif
