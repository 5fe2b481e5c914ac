#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps its own count (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* pointer);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#else
#include <malloc.h>
#endif

// Bytes the process holds on its heap now, for tests that bound what a piece of work keeps in memory.
inline qint64 liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// The most the heap held above what it held when the watch began, up to now: for tests that bound what a piece of
// work takes at its peak, not only what it keeps. Under the sanitizer every allocation and release is counted; without
// it the heap is looked at every 100 microseconds from a thread of the watch's own.
class HeapPeak {
public:
    HeapPeak() {
#if defined(__SANITIZE_ADDRESS__)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&allocated, &released) != 0;
        Q_UNUSED(installed);
        m_start = counted().load();
        peak().store(m_start);
#else
        m_start = liveHeapBytes();
        m_peak = m_start;
        m_sampler = std::thread([this] {
            while (!m_stop.load()) {
                const qint64 now = liveHeapBytes();
                for (qint64 seen = m_peak.load(); now > seen && !m_peak.compare_exchange_weak(seen, now);) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
#endif
    }
    ~HeapPeak() {
#if !defined(__SANITIZE_ADDRESS__)
        m_stop = true;
        m_sampler.join();
#endif
    }
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    qint64 bytes() const {
#if defined(__SANITIZE_ADDRESS__)
        return peak().load() - m_start;
#else
        return std::max(m_peak.load(), liveHeapBytes()) - m_start;
#endif
    }

private:
#if defined(__SANITIZE_ADDRESS__)
    // Bytes allocated less bytes released since the hooks went in (releases of older blocks make it lower).
    static std::atomic<qint64>& counted() {
        static std::atomic<qint64> bytes{0};
        return bytes;
    }
    static std::atomic<qint64>& peak() {
        static std::atomic<qint64> bytes{0};
        return bytes;
    }
    static void allocated(const volatile void*, size_t size) {
        const qint64 now = counted().fetch_add(qint64(size)) + qint64(size);
        for (qint64 seen = peak().load(); now > seen && !peak().compare_exchange_weak(seen, now);) {
        }
    }
    static void released(const volatile void* pointer) {
        counted().fetch_sub(qint64(__sanitizer_get_allocated_size(pointer)));
    }
#else
    std::atomic<qint64> m_peak{0};
    std::atomic<bool> m_stop{false};
    std::thread m_sampler;
#endif
    qint64 m_start = 0;
};
