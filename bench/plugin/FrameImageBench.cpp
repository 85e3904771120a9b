// rgbaToImage and matchWaveformBrightness on an 1800 x 500 frame, the size a
// HiDPI editor asks for, and the view's draw of an opaque frame into an ARGB
// back buffer (JUCE's image fill, or the straight row copy). Frames: a real mode-0 render of music, and a worst
// case where every pixel is a distinct colour (opaque, or translucent).
#include <benchmark/benchmark.h>

#include "SharedUi/BrightnessMatch.h"
#include "SharedUi/BrightnessTables.h"
#include "PluginEditor/FrameBlit.h"
#include "SharedUi/FrameImage.h"
#include "support/signals.h"

namespace {

using kelvane::matchWaveformBrightness;
using kelvane::rgbaToImage;

constexpr int kWidth = 1800, kHeight = 500;

std::vector<std::uint8_t> renderedFrame() {
    constexpr std::uint32_t rate = 44100;
    KvProcessor* engine = kv_create(rate);
    kvtest::push_blocks(engine, kvtest::music_like(rate, rate * 20));
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
    const auto request = kvtest::request(0, kWidth, kHeight);
    KvRenderInfo info{};
    if (kv_render(engine, &request, rgba.data(), rgba.size(), &info) != 0) rgba.clear();
    kv_destroy(engine);
    return rgba;
}

std::vector<std::uint8_t> noiseFrame(bool translucent) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
    juce::Random random(11);
    random.fillBitsRandomly(rgba.data(), rgba.size());
    if (!translucent)
        for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

std::vector<std::uint8_t> frame(int kind) {
    switch (kind) {
        case 0: return renderedFrame();
        case 1: return noiseFrame(false);
        default: return noiseFrame(true);
    }
}

const char* kindName(int kind) { return kind == 0 ? "mode-0 render" : kind == 1 ? "opaque noise" : "translucent noise"; }

void BM_rgbaToImage(benchmark::State& state) {
    const auto rgba = frame(static_cast<int>(state.range(0)));
    if (rgba.empty()) return state.SkipWithError("render failed");
    juce::Image target;
    rgbaToImage(rgba, kWidth, kHeight, target);
    for (auto _ : state) {
        rgbaToImage(rgba, kWidth, kHeight, target);
        benchmark::ClobberMemory();
    }
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_rgbaToImage)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The render thread's form, reusing its target frame after frame.
void BM_matchWaveformBrightnessIntoTarget(benchmark::State& state) {
    const auto rgba = frame(static_cast<int>(state.range(0)));
    if (rgba.empty()) return state.SkipWithError("render failed");
    juce::Image source, target;
    rgbaToImage(rgba, kWidth, kHeight, source);
    kelvane::brightnessChannels();
    matchWaveformBrightness(source, 0, target);
    for (auto _ : state) {
        matchWaveformBrightness(source, 0, target);
        benchmark::ClobberMemory();
    }
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_matchWaveformBrightnessIntoTarget)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The view's form, which allocates a new image each time.
void BM_matchWaveformBrightnessCopy(benchmark::State& state) {
    const auto rgba = frame(0);
    if (rgba.empty()) return state.SkipWithError("render failed");
    juce::Image source;
    rgbaToImage(rgba, kWidth, kHeight, source);
    kelvane::brightnessChannels();
    for (auto _ : state) benchmark::DoNotOptimize(matchWaveformBrightness(source, 0));
    state.SetLabel(kindName(0));
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_matchWaveformBrightnessCopy)->Unit(benchmark::kMicrosecond);

// An opaque (RGB) frame drawn 1:1 into an ARGB image through a context made
// as a window's repaint makes it: range(1) 0 is JUCE's own image fill, 1 the
// row copy the view uses.
void BM_drawOpaqueFrameIntoBackBuffer(benchmark::State& state) {
    const auto rgba = frame(static_cast<int>(state.range(0)));
    if (rgba.empty()) return state.SkipWithError("render failed");
    juce::Image source;
    rgbaToImage(rgba, kWidth, kHeight, source, juce::Image::RGB);
    juce::Image backBuffer(juce::Image::ARGB, kWidth, kHeight, true, juce::SoftwareImageType());
    const bool copy = state.range(1) != 0;
    for (auto _ : state) {
        juce::LowLevelGraphicsSoftwareRenderer renderer(backBuffer, {}, juce::RectangleList<int>(backBuffer.getBounds()));
        juce::Graphics g(renderer);
        if (!copy || !kelvane::copyOpaqueColumns(g, source, 0, 0, kWidth)) {
            g.setFillType(juce::FillType(source, juce::AffineTransform()));
            g.fillRect(0, 0, kWidth, kHeight);
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(kindName(static_cast<int>(state.range(0)))) + (copy ? ", row copy" : ", JUCE fill"));
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_drawOpaqueFrameIntoBackBuffer)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

} // namespace
