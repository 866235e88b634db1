#include "base/testing/counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_bytes{0};

} // namespace

namespace omba::testing {

uint64_t allocations_counted() {
    return g_allocations.load(std::memory_order_seq_cst);
}

uint64_t bytes_counted() {
    return g_bytes.load(std::memory_order_seq_cst);
}

} // namespace omba::testing

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
