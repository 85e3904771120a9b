/*
 * Hosts three instances of the plug-in, one per track, each with its own song play head and
 * real-time player feeding it one part of the demo beat. Multi-track sync is switched on only in
 * the drums instance, and only its editor is shown and captured. Teardown runs in a fixed order:
 * the window closes first, then each player stops, then resources are released and play heads
 * detached.
 */
#include "MultiTrackDemo.h"

#include <iostream>
#include <memory>
#include <vector>

#include "test_host/EditorWindow.h"
#include "test_host/MessagePump.h"
#include "test_host/RealtimePlayer.h"
#include "test_host/ScreenCapture.h"
#include "test_host/SongPlayHead.h"

namespace kelvane::demohost {

namespace {

// One track of the host: its name, what it plays and the instance on it.
struct Track {
    const char* name;
    demo::DemoPart part;
    juce::Colour colour;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<testhost::SongPlayHead> head; // the song plays: its audio is shared with the other tracks
    // The last member, so it is destroyed first and its callback stops before the play head and
    // plug-in it points to are destroyed.
    std::unique_ptr<testhost::RealtimePlayer> player;
};

// A toggle switched on within a gesture, as a user clicking it in the host does.
bool switchOn(juce::AudioProcessor& plugin, const char* name) {
    auto* parameter = testhost::parameterNamed(plugin, name);
    // Returns false without changing anything when no parameter has that name.
    if (parameter == nullptr) return false;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(1.0f);
    parameter->endChangeGesture();
    return true;
}

} // namespace

bool runMultiTrackDemo(const DemoOptions& options, testhost::PluginHost& host) {
    std::vector<Track> tracks;
    tracks.push_back({"Drums", demo::DemoPart::drums, juce::Colours::orange, nullptr, nullptr, nullptr});
    tracks.push_back({"Bass", demo::DemoPart::bass, juce::Colours::royalblue, nullptr, nullptr, nullptr});
    tracks.push_back({"Pad", demo::DemoPart::pad, juce::Colours::seagreen, nullptr, nullptr, nullptr});

    for (Track& track : tracks) {
        juce::String error;
        // If a load fails, the demo ends, and the instances already loaded are destroyed with
        // `tracks`.
        track.plugin = host.load(options.bundle, options.rate, options.block, error);
        if (track.plugin == nullptr) {
            std::cerr << "multi-track: " << track.name << ": " << error << "\n";
            return false;
        }
        // The host tells each instance the name of its track.
        track.plugin->updateTrackProperties({track.name, track.colour});
        track.head = std::make_unique<testhost::SongPlayHead>(options.rate);
        // The play head is attached before prepareToPlay, so the instance sees a position source
        // from its first block.
        track.plugin->setPlayHead(track.head.get());
        track.plugin->prepareToPlay(options.rate, options.block);
    }
    Track& drums = tracks.front();
    if (!switchOn(*drums.plugin, "Multi-track sync")) {
        std::cerr << "multi-track: the plug-in has no \"Multi-track sync\" parameter\n";
        return false;
    }
    for (Track& track : tracks) {
        // The input channel count is clamped to 1..2, so an instance reporting no inputs still
        // gets one channel.
        const int channels = std::max(1, std::min(2, track.plugin->getTotalNumInputChannels()));
        auto* plugin = track.plugin.get();
        auto* head = track.head.get();
        track.player = std::make_unique<testhost::RealtimePlayer>(
            options.rate, options.block, channels,
            [plugin, head](float* const* data, int count, int frames) {
                juce::AudioBuffer<float> buffer(data, count, frames);
                juce::MidiBuffer midi;
                plugin->processBlock(buffer, midi);
                head->advance(frames);
            },
            track.part);
    }

    bool written = false;
    {
        testhost::EditorWindow window("Kelvane demo: " + juce::String(drums.name),
                                      std::unique_ptr<juce::AudioProcessorEditor>(drums.plugin->createEditorIfNeeded()));
        window.editor().setSize(1000, 420); // room for three lanes
        // The editor is shown while audio plays for secondsPerMode. For example, 3.0 seconds gives
        // 3000 ms of message pumping before the capture.
        testhost::pumpFor(std::chrono::milliseconds(static_cast<long>(options.secondsPerMode * 1000.0)));
        const juce::File file = options.outDir.getChildFile("demo-editor-multitrack.png");
        juce::String error;
        const auto shot = testhost::captureOnScreen(window.editor(), error);
        // Counts as written only if both the capture and the PNG write succeed.
        written = shot && testhost::writePng(*shot, file);
        if (written)
            std::cout << "multi-track (Drums with Bass and Pad stacked): " << file.getFullPathName() << "\n";
        else
            std::cerr << "multi-track: no screenshot: " << (shot ? "cannot write " + file.getFullPathName() : error) << "\n";
    }
    for (Track& track : tracks) {
        // The player stops first so that no processBlock runs during releaseResources. The play
        // head is then detached before it is destroyed.
        track.player.reset();
        track.plugin->releaseResources();
        track.plugin->setPlayHead(nullptr);
    }
    // Destroys the instances here, before returning.
    tracks.clear();
    return written;
}

} // namespace kelvane::demohost
