// Whether this translation unit is built with a sanitizer that brings its own runtime (and with
// it its own allocator and shared-library dependencies).
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEXAL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VEXAL_TEST_SANITIZED 1
#endif
#endif

#ifndef VEXAL_TEST_SANITIZED
#define VEXAL_TEST_SANITIZED 0
#endif
