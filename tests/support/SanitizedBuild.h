// Whether this translation unit is built with a sanitizer that brings its own runtime (and with
// it its own allocator and shared-library dependencies), and whether LeakSanitizer is there to
// ask for leaks (it comes with AddressSanitizer).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VEXAL_TEST_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXAL_TEST_LEAK_CHECKED 1
#endif
#endif
#ifndef VEXAL_TEST_LEAK_CHECKED
#define VEXAL_TEST_LEAK_CHECKED 0
#endif

#if VEXAL_TEST_LEAK_CHECKED || defined(__SANITIZE_THREAD__)
#define VEXAL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEXAL_TEST_SANITIZED 1
#endif
#endif
#ifndef VEXAL_TEST_SANITIZED
#define VEXAL_TEST_SANITIZED 0
#endif
