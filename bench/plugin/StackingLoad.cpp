// stacking_load: what N instances of the plug-in cost one process, as a host
// runs them on N tracks. N real KelvaneProcessors play music in real time
// (one host audio thread processes every track's block in turn, the song's
// transport playing), each with its own render thread; the chosen instances
// stack the others ("Multi-track sync") and the chosen editors are open in
// windows on the X display while the message loop runs. After a warm-up
// that fills the engines' 40-second windows and the histories, reports the
// process's resident memory, its CPU time as a share of one core (split by
// kind of thread) and the message thread's busy share. Measures only.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" stacking_load --instances 8 --stacking one --editors one
//       [--warmup 50] [--seconds 10] [--rate 44100] [--mode 0] [--width 900] [--height 250]
//       [--music file.ogg] [--audio on|off]
//
// With `--audio off` the instances are prepared but the host sends no audio
// (no processBlock calls): what idle instances cost.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "PluginEditor/KelvaneEditor.h"
#include "PluginProcessor/KelvaneProcessor.h"
#include "PluginProcessor/ParameterIds.h"
#include "PluginProcessor/Preferences.h"
#include "ProcessStats.h"
#include "test_host/BareXServer.h"
#include "test_host/MessagePump.h"
#include "test_host/SongPlayHead.h"
#include "test_host/XErrorTrap.h"
#include "tools/demo/demo_signal.h"
#include "tools/offline_render/audio_source.h"

namespace {

using namespace std::chrono;
using kelvane::bench::Seconds;

// Each track gets blocks of this many frames, and prepareToPlay is told the same size; at 44100 Hz
// one block lasts 512 / 44100 ≈ 11.6 ms, which is the audio thread's whole budget for every
// track's block.
constexpr int kBlock = 512;

// Picks which instances a setting applies to; chosen() turns it into a test on an instance's
// index.
enum class Which { none, one, all };

struct Options {
    int instances = 8;
    Which stacking = Which::one;
    Which editors = Which::one;
    double warmup = 50.0, seconds = 10.0;
    double rate = 44100.0;
    int mode = 0;
    int width = 900, height = 250;
    std::string music; // empty: the demo beat's parts
    bool audio = true;
};

// On any other text it leaves `which` as it was and returns false, so parse rejects the whole
// command line.
bool parseWhich(const juce::String& text, Which& which) {
    if (text == "none") which = Which::none;
    else if (text == "one") which = Which::one;
    else if (text == "all") which = Which::all;
    else return false;
    return true;
}

const char* name(Which w) { return w == Which::none ? "none" : w == Which::one ? "one" : "all"; }

// "one" selects only index 0, so with `--stacking one --editors one` the first instance both
// stacks the others and shows its editor; "all" selects every index and "none" selects no index.
bool chosen(Which w, int index) { return w == Which::all || (w == Which::one && index == 0); }

bool parse(int argc, char** argv, Options& o) {
    // Arguments come in key/value pairs: the loop steps by two and never reads a trailing key
    // without a value, which the argc % 2 == 1 test below then rejects; an unknown key or a bad
    // `--audio`, `--stacking` or `--editors` value fails at once.
    for (int i = 1; i + 1 < argc; i += 2) {
        const juce::String key(argv[i]), value(argv[i + 1]);
        if (key == "--instances") o.instances = value.getIntValue();
        else if (key == "--stacking") { if (!parseWhich(value, o.stacking)) return false; }
        else if (key == "--editors") { if (!parseWhich(value, o.editors)) return false; }
        else if (key == "--warmup") o.warmup = value.getDoubleValue();
        else if (key == "--seconds") o.seconds = value.getDoubleValue();
        else if (key == "--rate") o.rate = value.getDoubleValue();
        else if (key == "--mode") o.mode = value.getIntValue();
        else if (key == "--width") o.width = value.getIntValue();
        else if (key == "--height") o.height = value.getIntValue();
        else if (key == "--music") o.music = value.toStdString();
        else if (key == "--audio" && (value == "on" || value == "off")) o.audio = value == "on";
        else return false;
    }
    // Only these ranges are checked: width, height and warmup have no upper bound here, and
    // seconds has a floor of 1 but no ceiling.
    return argc % 2 == 1 && o.instances >= 1 && o.instances <= 32 && o.warmup >= 0.0 && o.seconds >= 1.0 &&
           o.rate >= 8000.0 && o.rate <= 96000.0 && o.mode >= 0 && o.mode <= 12 && o.width >= 120 &&
           o.height >= 48;
}

// Interleaved stereo each track plays, looped: a part of the demo beat (a
// different one and a different stretch per track), or a stretch of a file.
class Songs {
public:
    // Without `--music` there is nothing to load and fill() synthesises the demo parts. A file
    // must already be at `--rate`, because nothing here resamples it.
    bool load(const Options& o, std::string& error) {
        if (o.music.empty()) return true;
        auto opened = kelvane::render::open_audio_file(o.music);
        if (!opened.ok()) {
            error = opened.error();
            return false;
        }
        auto& source = *opened.value();
        if (source.rate() != static_cast<std::uint32_t>(o.rate)) {
            error = o.music + " is at " + std::to_string(source.rate()) + " Hz; pass --rate " + std::to_string(source.rate());
            return false;
        }
        // Two minutes are plenty: each track starts elsewhere in them.
        std::vector<float> block(4096 * source.channels());
        // Reads until two minutes of stereo are held (44100 × 120 × 2 = 10,584,000 floats at 44.1
        // kHz) or the file ends; the test runs once per read, so the last read can go up to 4096
        // frames past the limit.
        while (music.size() < static_cast<std::size_t>(o.rate * 120.0) * 2) {
            auto read = source.read(block);
            if (!read.ok() || read.value() == 0) break;
            // A mono file's sample goes to both channels; a file with more than two channels keeps
            // only its first two.
            for (std::size_t f = 0; f < read.value(); ++f) {
                const float left = block[f * source.channels()];
                music.push_back(left);
                music.push_back(source.channels() > 1 ? block[f * source.channels() + 1] : left);
            }
        }
        // A file that opens but yields no frames fails here rather than leaving fill() to take a
        // modulo by zero frames.
        if (music.empty()) error = o.music + " holds no audio";
        return !music.empty();
    }

    // Frames [first, first + out.size() / 2) of track `track`'s song.
    void fill(int track, std::uint32_t rate, std::uint64_t first, std::span<float> out) const {
        if (music.empty()) {
            static constexpr kelvane::demo::DemoPart parts[] = {kelvane::demo::DemoPart::drums,
                                                                kelvane::demo::DemoPart::bass,
                                                                kelvane::demo::DemoPart::pad,
                                                                kelvane::demo::DemoPart::mix};
            // Tracks cycle through the four parts, and each further round of four starts `rate`
            // frames (one second) later: track 5 plays bass, as track 1 does, but one second ahead
            // of it.
            kelvane::demo::demo_part_block(parts[track % 4], rate, first + static_cast<std::uint64_t>(track / 4) * rate,
                                           out);
            return;
        }
        const std::size_t frames = music.size() / 2;
        // Each track starts 7 seconds further into the looped file: track 3 reads from frame first
        // + 21 × rate, wrapped by the file's frame count (5,292,000 for two minutes at 44.1 kHz).
        std::size_t at = static_cast<std::size_t>((first + static_cast<std::uint64_t>(track) * 7 * rate) % frames);
        // The index wraps frame by frame, so a block that crosses the end of the music continues
        // from its start.
        for (std::size_t i = 0; i < out.size() / 2; ++i, at = (at + 1) % frames) {
            out[2 * i] = music[2 * at];
            out[2 * i + 1] = music[2 * at + 1];
        }
    }

private:
    std::vector<float> music;
};

// One track of the host.
struct Track {
    std::unique_ptr<KelvaneProcessor> processor;
    std::unique_ptr<kelvane::testhost::SongPlayHead> head;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// The host's audio thread: every track's next block, once per block length.
class AudioThread {
public:
    // The thread is started in the last initialiser: `thread` is declared after every other
    // member, so tracks, songs, rate, playing, stop, tid and lateBlocks all hold their values
    // before run() begins.
    AudioThread(std::vector<Track>& t, const Songs& s, double sampleRate, bool sendAudio)
        : tracks(t), songs(s), rate(sampleRate), playing(sendAudio), thread([this] { run(); }) {}
    ~AudioThread() {
        stop.exchange(true);
        thread.join();
    }

    // Spins until run() has stored its kernel thread id, so it may be called right after
    // construction; the decimal string has the form of the names under /proc/self/task that
    // threadCpuTimes() returns.
    std::string id() const {
        while (tid.load() == 0) std::this_thread::yield();
        return std::to_string(tid.load());
    }
    std::uint64_t late() const { return lateBlocks.load(); }

private:
    void run() {
        // The kernel's thread id, not std::thread::id, since /proc lists threads by it.
        tid.exchange(static_cast<long>(syscall(SYS_gettid)));
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        std::vector<float> audio(kBlock * 2);
        std::uint64_t frame = 0;
        // One block's length in real time: 512 / 44100 ≈ 11.61 ms, or ≈ 5.33 ms at 96000 Hz.
        const auto period = duration_cast<steady_clock::duration>(duration<double>(kBlock / rate));
        auto due = steady_clock::now();
        while (!stop.load()) {
            // Every track is processed in turn on this one thread within a single period; when
            // playing is false the loop body never runs, yet frame and the schedule below still
            // advance.
            for (std::size_t t = 0; playing && t < tracks.size(); ++t) {
                songs.fill(static_cast<int>(t), static_cast<std::uint32_t>(rate), frame, audio);
                for (int i = 0; i < kBlock; ++i) {
                    buffer.setSample(0, i, audio[2 * static_cast<std::size_t>(i)]);
                    buffer.setSample(1, i, audio[2 * static_cast<std::size_t>(i) + 1]);
                }
                tracks[t].processor->processBlock(buffer, midi);
                // Moves this track's play head on by one block once the track has processed it.
                tracks[t].head->advance(kBlock);
            }
            frame += kBlock;
            due += period;
            const auto now = steady_clock::now();
            // More than a whole period behind schedule counts as late, and the schedule restarts
            // from now instead of running the missed blocks back to back. Example: due t0 + 11.6
            // ms, now t0 + 25 ms > t0 + 23.2 ms, so one late block.
            if (now > due + period) {
                lateBlocks.fetch_add(1);
                due = now;
            }
            std::this_thread::sleep_until(due);
        }
    }

    std::vector<Track>& tracks;
    const Songs& songs;
    const double rate;
    const bool playing; // false: the thread runs, but no track gets a block
    std::atomic<bool> stop{false};
    // Stays 0 until run() stores the id; id() waits on that.
    std::atomic<long> tid{0};
    std::atomic<std::uint64_t> lateBlocks{0};
    std::thread thread;
};

// CPU time as a share of one core over the wall time: 2.5 s of CPU in 10 s gives 25 %; several
// busy threads can push it past 100, and zero wall time gives 0.
double percentOfCore(Seconds cpu, Seconds wall) { return wall.count() > 0.0 ? 100.0 * cpu.count() / wall.count() : 0.0; }

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: stacking_load [--instances 1..32] [--stacking none|one|all] [--editors none|one|all]\n"
                     "                     [--warmup 50] [--seconds 10] [--rate 44100] [--mode 0..12]\n"
                     "                     [--width 900] [--height 250] [--music file] [--audio on|off]\n";
        return 2;
    }
    Songs songs;
    std::string error;
    // The music is loaded before JUCE starts, so a bad file fails before any display setup.
    if (!songs.load(options, error)) {
        std::cerr << "stacking_load: " << error << "\n";
        return 1;
    }
    kelvane::testhost::provideWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI juceInit;
    kelvane::testhost::installXErrorHandler();
    // A display is required only when an editor will be opened.
    if (options.editors != Which::none && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
        std::cerr << "stacking_load: no display (run it under xvfb-run)\n";
        return 1;
    }
    // Keep the user's preferences out of it.
    const juce::File preferencesFolder = juce::File::createTempFile("kelvane-bench-preferences");
    kelvane::Preferences::directory = preferencesFolder;

    {
        // main runs the message loop through pumpFor, so its own kernel id is the message
        // thread's.
        const std::string messageThread = std::to_string(static_cast<long>(syscall(SYS_gettid)));
        // The vector is sized once here; AudioThread keeps a reference to it and indexes it for
        // the rest of the scope.
        std::vector<Track> tracks(static_cast<std::size_t>(options.instances));
        std::vector<std::set<std::string>> renderThreads(tracks.size()); // per instance
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            Track& t = tracks[i];
            t.processor = std::make_unique<KelvaneProcessor>();
            t.processor->selectWaveformMode(options.mode);
            t.processor->updateTrackProperties({"Track " + juce::String(i + 1), {}});
            t.head = std::make_unique<kelvane::testhost::SongPlayHead>(options.rate);
            t.processor->setPlayHead(t.head.get());
            // Stacking is switched on before prepareToPlay, as are the mode, the track name
            // ("Track 1", "Track 2", …) and the play head.
            if (chosen(options.stacking, static_cast<int>(i))) t.processor->setPlainValue(kelvane::ids::stemMode, 1.0f);
            // Every thread that appears during this instance's prepareToPlay is credited to
            // instance i as a render thread, which is why the instances are prepared one after
            // another.
            const auto before = kelvane::bench::threadIds();
            t.processor->prepareToPlay(options.rate, kBlock); // starts its render thread
            for (const auto& id : kelvane::bench::threadIds())
                if (before.count(id) == 0) renderThreads[i].insert(id);
        }
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            if (!chosen(options.editors, static_cast<int>(i))) continue;
            Track& t = tracks[i];
            t.editor.reset(t.processor->createEditorIfNeeded());
            t.editor->setSize(options.width, options.height);
            // Windows are staggered so that each is offset: instance 3 sits at (40, 90), instance
            // 4 at (0, 120).
            t.editor->setTopLeftPosition(static_cast<int>(i % 2) * 40, static_cast<int>(i) * 30);
            t.editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
            t.editor->setVisible(true);
        }

        std::cout << "stacking_load: " << options.instances << " instances at " << options.rate << " Hz, mode "
                  << options.mode << ", stacking " << name(options.stacking) << ", editors " << name(options.editors)
                  << " (" << options.width << " x " << options.height << "), "
                  << (options.music.empty() ? std::string("the demo beat's parts") : options.music) << ", "
                  << options.warmup << " s warm-up, " << options.seconds << " s measured"
                  << (options.audio ? "" : ", no audio sent") << std::endl;
        // Audio starts as soon as this is constructed. Being declared after `tracks`, it is
        // destroyed first when the scope ends, its destructor joining the thread before any
        // processor is deleted.
        AudioThread audio(tracks, songs, options.rate, options.audio);
        // The warm-up pumps the message loop while audio plays, so editors keep repainting and the
        // engines' windows and histories fill before anything is measured.
        kelvane::testhost::pumpFor(milliseconds(static_cast<long>(options.warmup * 1000.0)));

        const std::string audioThread = audio.id();
        // CPU snapshots taken after the warm-up; only the differences over the measured run are
        // reported.
        const auto threadsBefore = kelvane::bench::threadCpuTimes();
        const auto processBefore = kelvane::bench::processCpu();
        std::uint64_t publishedBefore = 0;
        for (const Track& t : tracks) publishedBefore += t.processor->visualState()->publishedFrames.load();
        kelvane::testhost::PumpLoad load;
        kelvane::testhost::pumpFor(milliseconds(static_cast<long>(options.seconds * 1000.0)), load);
        const Seconds wall = load.elapsed;
        const Seconds processSpent = kelvane::bench::processCpu() - processBefore;
        std::uint64_t published = 0;
        int lanes = 0;
        for (const Track& t : tracks) {
            published += t.processor->visualState()->publishedFrames.load();
            // Counts each instance's active lanes past the first and nothing for an instance with
            // zero or one, so a stacker with 8 active lanes adds 7.
            lanes += std::max(0, t.processor->visualState()->activeLanes.load() - 1);
        }
        published -= publishedBefore;

        Seconds render{0}, audioSpent{0}, message{0}, other{0};
        std::vector<Seconds> perInstance(tracks.size(), Seconds(0));
        // Only threads alive at the end are listed: a thread started during the run counts its
        // whole CPU time (there is no earlier sample), and one that ended during the run is left
        // out of every group, though processCpu still includes it.
        for (const auto& [tid, after] : kelvane::bench::threadCpuTimes()) {
            const auto found = threadsBefore.find(tid);
            const Seconds spent = after - (found != threadsBefore.end() ? found->second : Seconds(0));
            // Render threads are matched first, then the audio and message threads; every
            // unmatched thread counts as other.
            const auto instance = std::find_if(renderThreads.begin(), renderThreads.end(),
                                               [&](const auto& ids) { return ids.count(tid) > 0; });
            if (instance != renderThreads.end()) {
                render += spent;
                perInstance[static_cast<std::size_t>(instance - renderThreads.begin())] += spent;
            } else if (tid == audioThread) {
                audioSpent += spent;
            } else if (tid == messageThread) {
                message += spent;
            } else {
                other += spent;
            }
        }
        // Resident memory after the run, with the kernel's peak (VmHWM) beside it, which includes
        // the warm-up.
        const double rss = kelvane::bench::statusMiB("VmRSS");
        std::cout << "lanes stacked:   " << lanes << "\n";
        std::cout << "RSS:             " << juce::String(rss, 1) << " MiB (peak "
                  << juce::String(kelvane::bench::statusMiB("VmHWM"), 1) << " MiB)\n";
        std::cout << "CPU:             " << juce::String(percentOfCore(processSpent, wall), 2)
                  << " % of one core (render threads " << juce::String(percentOfCore(render, wall), 2) << ", audio "
                  << juce::String(percentOfCore(audioSpent, wall), 2) << ", message "
                  << juce::String(percentOfCore(message, wall), 2) << ", other "
                  << juce::String(percentOfCore(other, wall), 2) << ")\n";
        // The first instance's render thread against the others' mean: what
        // stacking (and an editor) adds to one instance.
        if (tracks.size() > 1) {
            Seconds others{0};
            // Instances 2 to N are summed and divided by N − 1 below, to set against instance 1,
            // which is the one chosen for stacking and an editor whenever "one" or "all" is given.
            for (std::size_t i = 1; i < tracks.size(); ++i) others += perInstance[i];
            std::cout << "render threads:  instance 1 " << juce::String(percentOfCore(perInstance[0], wall), 2)
                      << " %, the others " << juce::String(percentOfCore(others, wall) / static_cast<double>(tracks.size() - 1), 2)
                      << " % each on average\n";
        }
        // Busy counts waits for a core inside a handler; the CPU share does not.
        std::cout << "message thread:  busy " << juce::String(100.0 * duration<double>(load.busy).count() / wall.count(), 2)
                  << " % (CPU in handlers " << juce::String(100.0 * duration<double>(load.busyCpu).count() / wall.count(), 2)
                  << " %, " << juce::roundToInt(static_cast<double>(load.messages) / wall.count())
                  << " messages per second)\n";
        // Frames published by every instance together per wall second; late blocks are counted
        // from the audio thread's start, warm-up included.
        std::cout << "frames:          " << juce::String(static_cast<double>(published) / wall.count(), 1)
                  << " published per second in all, " << audio.late() << " late audio blocks" << std::endl;

        // Editors are taken off the desktop and destroyed while their processors still exist; the
        // processors go at the end of the scope, after the audio thread.
        for (Track& t : tracks) {
            if (t.editor) t.editor->removeFromDesktop();
            t.editor.reset();
        }
        // The host stops the audio before it deletes the plug-ins.
    }
    // The preferences folder is reset and the temporary one deleted only after every processor has
    // been destroyed at the end of the scope.
    kelvane::Preferences::directory = juce::File();
    preferencesFolder.deleteRecursively();
    return 0;
}
