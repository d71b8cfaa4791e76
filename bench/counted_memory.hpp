#ifndef SPHERAXIS_BENCH_COUNTED_MEMORY_HPP
#define SPHERAXIS_BENCH_COUNTED_MEMORY_HPP

// Replaces the global operator new and delete of the benchmark program that
// includes this header (in one source file only) to count the bytes
// allocated: `bench::current_bytes` and its peak `bench::peak_bytes`. The
// library's allocations are counted too, since its operator new resolves to
// these.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {

/// bytes currently allocated through operator new, and the largest value
/// reached since it was last reset
inline std::atomic<size_t> current_bytes{0};
inline std::atomic<size_t> peak_bytes{0};

} // namespace bench

namespace {

using bench::current_bytes;
using bench::peak_bytes;

// Each block is preceded by a header holding its size and the start of the
// underlying allocation, so that deallocation can count it whatever the
// alignment asked for
struct Header {
    size_t size;
    void* raw;
};

void* counted_allocate(size_t size, size_t alignment = alignof(std::max_align_t)) {
    alignment = std::max(alignment, alignof(Header));
    auto* raw = static_cast<char*>(std::malloc(size + sizeof(Header) + alignment));
    if (raw == nullptr) {
        return nullptr;
    }
    auto address = reinterpret_cast<uintptr_t>(raw + sizeof(Header));
    address = (address + alignment - 1) / alignment * alignment;
    auto* block = reinterpret_cast<char*>(address);
    auto* header = reinterpret_cast<Header*>(block - sizeof(Header));
    header->size = size;
    header->raw = raw;

    auto now = current_bytes.fetch_add(size) + size;
    auto peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void counted_free(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    auto* header = reinterpret_cast<Header*>(static_cast<char*>(pointer) - sizeof(Header));
    current_bytes.fetch_sub(header->size);
    std::free(header->raw);
}

void* checked(void* pointer) {
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}

} // namespace

void* operator new(size_t size) { return checked(counted_allocate(size)); }
void* operator new[](size_t size) { return checked(counted_allocate(size)); }
void* operator new(size_t size, std::align_val_t alignment) {
    return checked(counted_allocate(size, static_cast<size_t>(alignment)));
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return checked(counted_allocate(size, static_cast<size_t>(alignment)));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted_allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted_allocate(size); }
void operator delete(void* pointer) noexcept { counted_free(pointer); }
void operator delete[](void* pointer) noexcept { counted_free(pointer); }
void operator delete(void* pointer, size_t) noexcept { counted_free(pointer); }
void operator delete[](void* pointer, size_t) noexcept { counted_free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { counted_free(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { counted_free(pointer); }
void operator delete(void* pointer, size_t, std::align_val_t) noexcept { counted_free(pointer); }
void operator delete[](void* pointer, size_t, std::align_val_t) noexcept { counted_free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { counted_free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { counted_free(pointer); }

#endif
