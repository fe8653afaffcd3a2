// Whether this build runs under AddressSanitizer, and so LeakSanitizer: g++ says so with a macro,
// clang++ with a feature test. Code that talks to the sanitizers' interfaces tests
// DYN_ADDRESS_SANITIZER, so that it does so under either compiler.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define DYN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DYN_ADDRESS_SANITIZER 1
#endif
#endif
