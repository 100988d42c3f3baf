// Class-level allocation for effects: their storage comes straight from the C heap. The module then
// needs none of the C++ runtime's allocator, whose exception support reserves memory that unloading
// never returns. BasicEffect derives from it, so every effect allocates this way.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace vexal {

class CHeapAllocated {
 public:
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size);
  }
  static void* operator new(std::size_t size, std::align_val_t alignment,
                            const std::nothrow_t&) noexcept {
    const auto bytes = static_cast<std::size_t>(alignment);
    return std::aligned_alloc(bytes, (size + bytes - 1) / bytes * bytes);
  }
  static void* operator new(std::size_t size) {
    return orOutOfMemory(operator new(size, std::nothrow));
  }
  static void* operator new(std::size_t size, std::align_val_t alignment) {
    return orOutOfMemory(operator new(size, alignment, std::nothrow));
  }
  static void operator delete(void* storage) noexcept { std::free(storage); }
  static void operator delete(void* storage, std::align_val_t) noexcept { std::free(storage); }
  static void operator delete(void* storage, const std::nothrow_t&) noexcept { std::free(storage); }
  static void operator delete(void* storage, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(storage);
  }

 private:
  // The plug-in itself is built without exceptions; code that allocates effects with a plain new
  // (tests) gets the usual bad_alloc.
  static void* orOutOfMemory(void* storage) {
    if (storage != nullptr) return storage;
#if defined(__cpp_exceptions)
    throw std::bad_alloc();
#else
    std::abort();
#endif
  }
};

}  // namespace vexal
