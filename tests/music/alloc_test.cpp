// Nothing on the sound thread allocates: every allocation function is counted (malloc and its
// relatives through the linker's --wrap, operator new by replacement) while the real player and
// mixer play the demo's own module through a few hundred callbacks.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "player/music.h"
#include "player/music_setup.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void note_allocation() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}

void* allocate(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
    const std::size_t a = static_cast<std::size_t>(align);
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (!p) throw std::bad_alloc();
    return p;
}

} // namespace

extern "C" {
void* __real_malloc(std::size_t);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
void* __real_aligned_alloc(std::size_t, std::size_t);
int __real_posix_memalign(void**, std::size_t, std::size_t);

void* __wrap_malloc(std::size_t size) {
    note_allocation();
    return __real_malloc(size);
}
void* __wrap_calloc(std::size_t n, std::size_t size) {
    note_allocation();
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, std::size_t size) {
    note_allocation();
    return __real_realloc(p, size);
}
void* __wrap_aligned_alloc(std::size_t align, std::size_t size) {
    note_allocation();
    return __real_aligned_alloc(align, size);
}
int __wrap_posix_memalign(void** p, std::size_t align, std::size_t size) {
    note_allocation();
    return __real_posix_memalign(p, align, size);
}
}

// Every form of operator new goes through the wrapped functions above.
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return allocate_aligned(size, align);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace {

TEST(SoundThread, callbacks_allocate_nothing) {
    // The counter sees what start-up allocates (bus buffers, delay lines, effect units).
    counting = true;
    ASSERT_EQ(music_open_offline(music_rate, music_buffer_frames), 1);
    counting = false;
    EXPECT_GT(allocations.exchange(0), 0) << "the counting wrapper is in place";
    // A string of more than the small-string room goes through operator new.
    counting = true;
    const std::string probe(100, 'x');
    counting = false;
    EXPECT_EQ(allocations.exchange(0), 1) << probe.size();

    const std::string path = std::string(ZARIMO_SOURCE_DIR) + "/data/zari.mod";
    ASSERT_EQ(music_read_module(path.c_str()), 1) << music_read_error;
    ASSERT_EQ(music_take_module(module_buffer, module_capacity), 1);

    // 600 buffers: about 14 s, through the first orders with their effects and tempo changes.
    static std::int16_t stream[music_buffer_frames * 2];
    counting = true;
    for (int b = 0; b < 600; ++b)
        music_audio_callback(nullptr, reinterpret_cast<std::uint8_t*>(stream), sizeof stream);
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_GT(music_songpos(), 100) << "the song played on";
}

} // namespace
