#pragma once

// Whether this code is built with AddressSanitizer: its allocator keeps
// freed memory apart from the system's, and it reserves terabytes of
// address space up front.
#if defined(__SANITIZE_ADDRESS__)
#define ZR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZR_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef ZR_ADDRESS_SANITIZER
// Empties the sanitizer's quarantine of freed blocks and returns its free
// memory to the system.
extern "C" void __sanitizer_purge_allocator();
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
