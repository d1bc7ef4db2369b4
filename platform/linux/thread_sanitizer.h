#pragma once

// Whether this code is built with ThreadSanitizer: like AddressSanitizer it
// reserves terabytes of address space up front, for its shadow memory.
#if defined(__SANITIZE_THREAD__)
#define ZR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZR_THREAD_SANITIZER 1
#endif
#endif

#ifdef ZR_THREAD_SANITIZER
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif
