#include "address_sanitizer.h"

#ifdef ZR_ADDRESS_SANITIZER
// Linked into helper processes that bound their own memory: an allocation
// the sanitizer cannot serve fails as it does without the sanitizer (Qt
// throws std::bad_alloc on a null block), rather than ending the process
// with a report.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif
