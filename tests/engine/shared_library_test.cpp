// Drives the engine's shared library as a host does: loaded at run time,
// reached only through the nine C functions and the records of kv.h.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kv.h"

namespace {

// Owns a dlopen handle to the library at the path in KELVANE_SHARED_LIBRARY; handle is null when
// loading fails, which the test asserts before using it.
struct Library {
    // NODELETE keeps FFTW's process-wide planner state mapped after dlclose,
    // as it is in a host that keeps the library loaded.
    Library() : handle(dlopen(KELVANE_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    ~Library() {
        if (handle) dlclose(handle);
    }
    template <class F>
    F get(const char* name) const {
        // Casts the looked-up symbol to the caller's function-pointer type; the test checks every
        // result for null before calling it.
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    void* handle;
};

TEST(SharedLibrary, RendersModeZeroThroughTheCInterface) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto abi = lib.get<decltype(&kv_abi_version)>("kv_abi_version");
    auto create = lib.get<decltype(&kv_create)>("kv_create");
    auto destroy = lib.get<decltype(&kv_destroy)>("kv_destroy");
    auto reset = lib.get<decltype(&kv_reset)>("kv_reset");
    auto status = lib.get<decltype(&kv_mode_status)>("kv_mode_status");
    auto seconds = lib.get<decltype(&kv_mode_record_seconds)>("kv_mode_record_seconds");
    auto push = lib.get<decltype(&kv_push_interleaved)>("kv_push_interleaved");
    auto render = lib.get<decltype(&kv_render)>("kv_render");
    auto stats = lib.get<decltype(&kv_stats)>("kv_stats");
    ASSERT_TRUE(abi && create && destroy && reset && status && seconds && push && render && stats);
    // Only the C entry points are exported, so a C++ internal symbol must not resolve.
    EXPECT_EQ(dlsym(lib.handle, "_ZN2kv9Processor6createEj"), nullptr);  // internals stay hidden

    EXPECT_EQ(abi(), 1u);
    // Refusals come back as negative codes: this rate and mode pair gives -2, and a rate of 7999
    // makes create return null.
    EXPECT_EQ(status(96000, 7), -2);
    EXPECT_EQ(seconds(44100, 0), 0.0041780045351473925);
    EXPECT_EQ(create(7999), nullptr);

    KvProcessor* p = create(44100);
    ASSERT_NE(p, nullptr);
    std::vector<float> block(1024 * 2);
    // 200 blocks of 1024 frames, 204800 frames in all, with the right channel the negation of the
    // left.
    for (int b = 0; b < 200; ++b) {
        for (int i = 0; i < 1024; ++i) {
            const float v = 0.7f * std::sin(0.05f * static_cast<float>(b * 1024 + i));
            block[2 * i] = v;
            block[2 * i + 1] = -v;
        }
        ASSERT_EQ(push(p, block.data(), 1024, 2), 0);
    }
    KvStats s{};
    ASSERT_EQ(stats(p, &s), 0);
    EXPECT_EQ(s.total_frames, 204800u);
    EXPECT_EQ(s.analysed_frames, 39u * 5159u);

    // Mode 0, 400 by 120 pixels, 4 rows per column, position -1; the buffer takes 4 bytes per
    // pixel.
    KvRenderRequest request{0, 400, 120, 4, 120.0, -1};
    std::vector<std::uint8_t> pixels(400 * 120 * 4);
    KvRenderInfo info{};
    ASSERT_EQ(render(p, &request, pixels.data(), pixels.size(), &info), 0);
    EXPECT_EQ(info.position, 204800u - 5159u);
    // The first render on a new handle reports serial 1.
    EXPECT_EQ(info.serial, 1u);
    std::size_t lit = 0;
    // Counts pixels whose second byte is non-zero.
    for (std::size_t i = 0; i < pixels.size(); i += 4) lit += pixels[i + 1] > 0;
    EXPECT_GT(lit, 4000u);

    request.height = 62;
    // A height of 62 is rejected with -1; reset then returns 0 and clears total_frames.
    EXPECT_EQ(render(p, &request, pixels.data(), pixels.size(), &info), -1);
    EXPECT_EQ(reset(p), 0);
    ASSERT_EQ(stats(p, &s), 0);
    EXPECT_EQ(s.total_frames, 0u);
    destroy(p);
}

}  // namespace
