// Aligned allocator and zeroing of the primitives layer (backend independent).
#include <cstdlib>
#include <cstring>
#include <new>

#include "spectral/ipps_internal.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Every block is preceded by this header, inside the alignment padding.
struct Header {
    void* raw;               // what malloc returned
    void (*cleanup)(void*);  // set by a backend for specification memory
};

constexpr size_t kHeaderRoom = kIppAlignment;  // keeps the user pointer aligned
static_assert(sizeof(Header) <= kHeaderRoom, "header must fit in the padding");

Header* HeaderOf(void* p) { return reinterpret_cast<Header*>(static_cast<unsigned char*>(p) - kHeaderRoom); }

void* AlignedAlloc(int len, size_t elementSize) {
    if (len <= 0) return nullptr;
    const size_t bytes = static_cast<size_t>(len) * elementSize;
    // Cannot overflow on 64-bit size_t: len < 2^31 and elementSize <= 8.
    void* raw = std::malloc(bytes + kHeaderRoom + kIppAlignment);
    if (raw == nullptr) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw) + kHeaderRoom;
    start = (start + kIppAlignment - 1) & ~static_cast<uintptr_t>(kIppAlignment - 1);
    void* user = reinterpret_cast<void*>(start);
    Header* h = HeaderOf(user);
    h->raw = raw;
    h->cleanup = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // The large transforms stride across their blocks: huge pages spare
    // them most TLB misses. Only whole 2 MiB pages inside the block.
    constexpr uintptr_t kHuge = uintptr_t{1} << 21;
    if (bytes >= 4 * kHuge) {
        const uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t to = (start + bytes) & ~(kHuge - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
#endif
    return user;
}

}  // namespace

namespace ddc {
namespace ipps {
void SetCleanup(void* block, void (*cleanup)(void*)) {
    if (block != nullptr) HeaderOf(block)->cleanup = cleanup;
}
}  // namespace ipps
}  // namespace ddc

extern "C" {

Ipp8u* ippsMalloc_8u(int len) { return static_cast<Ipp8u*>(AlignedAlloc(len, 1)); }
Ipp16s* ippsMalloc_16s(int len) { return static_cast<Ipp16s*>(AlignedAlloc(len, sizeof(Ipp16s))); }
Ipp16sc* ippsMalloc_16sc(int len) { return static_cast<Ipp16sc*>(AlignedAlloc(len, sizeof(Ipp16sc))); }
Ipp32f* ippsMalloc_32f(int len) { return static_cast<Ipp32f*>(AlignedAlloc(len, sizeof(Ipp32f))); }
Ipp32fc* ippsMalloc_32fc(int len) { return static_cast<Ipp32fc*>(AlignedAlloc(len, sizeof(Ipp32fc))); }

void ippsFree(void* ptr) {
    if (ptr == nullptr) return;
    Header* h = HeaderOf(ptr);
    if (h->cleanup != nullptr) {
        void (*cleanup)(void*) = h->cleanup;
        h->cleanup = nullptr;
        cleanup(ptr);
    }
    std::free(h->raw);
}

IppStatus ippsZero_32f(Ipp32f* dst, int len) {
    if (dst == nullptr) return ippStsNullPtrErr;
    if (len <= 0) return ippStsSizeErr;
    std::memset(dst, 0, static_cast<size_t>(len) * sizeof(Ipp32f));
    return ippStsNoErr;
}

IppStatus ippsZero_32fc(Ipp32fc* dst, int len) {
    if (dst == nullptr) return ippStsNullPtrErr;
    if (len <= 0) return ippStsSizeErr;
    std::memset(dst, 0, static_cast<size_t>(len) * sizeof(Ipp32fc));
    return ippStsNoErr;
}

}  // extern "C"
