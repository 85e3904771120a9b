// kelvane-test-host: loads a VST3 bundle from disk as a DAW does, prints what a
// host sees of it, runs audio through it in single and double precision and
// round-trips its state. Exits 0 when loading, pass-through and state worked.
//
//   kelvane-test-host <bundle.vst3> [--rate 48000] [--block 512] [--seconds 2]
#include <iostream>

#include "test_host/DesktopFirst.h"
#include "test_host/FactoryInfo.h"
#include "test_host/HostedPlugin.h"
#include "test_host/PluginRun.h"
#include "test_host/XErrorTrap.h"

using namespace kelvane::testhost;

namespace {

// These defaults apply to any flag that is left out.
struct Options {
    juce::File bundle;
    double rate = 48000.0;
    int block = 512;
    double seconds = 2.0;
};

bool parse(int argc, char** argv, Options& options) {
    if (argc < 2) return false;
    options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    // Flags are read in key/value pairs. A trailing key with no value fails the loop test and is
    // ignored: with "b.vst3 --rate 44100 --block", the loop stops at i = 4 and the block size
    // stays 512.
    for (int i = 2; i + 1 < argc; i += 2) {
        const juce::String key(argv[i]), value(argv[i + 1]);
        // Text that does not parse reads as 0, which then fails the range check below.
        if (key == "--rate") options.rate = value.getDoubleValue();
        else if (key == "--block") options.block = value.getIntValue();
        else if (key == "--seconds") options.seconds = value.getDoubleValue();
        else return false;
    }
    // Values outside these ranges count as a usage error, just like an unknown flag.
    return options.rate >= 8000.0 && options.rate <= 384000.0 && options.block > 0 && options.block <= 65536 &&
           options.seconds > 0.0 && options.seconds <= 600.0;
}

// Builds a test signal, runs it through the plug-in and requires the output to be bit-identical to
// the input, so any change to the audio counts as a failure.
template <typename Sample>
bool passThrough(juce::AudioPluginInstance& plugin, const Options& options, const char* label) {
    const int channels = plugin.getTotalNumInputChannels();
    // The count is truncated: 44100 Hz for 0.5 s gives 22050 frames per channel.
    const int samples = static_cast<int>(options.rate * options.seconds);
    const auto input = detailedSignal<Sample>(channels, samples);
    // Only the runThrough call is timed; signal generation and comparison are left out.
    const double started = juce::Time::getMillisecondCounterHiRes();
    const auto output = runThrough(plugin, input, options.rate, options.block);
    const double elapsed = juce::Time::getMillisecondCounterHiRes() - started;
    const bool same = bitIdentical(input, output);
    std::cout << label << ": " << samples << " frames x " << channels << " channels in blocks of " << options.block
              << ", " << elapsed << " ms, output " << (same ? "bit-identical" : "DIFFERS") << "\n";
    return same;
}

int run(const Options& options) {
    juce::String error;
    const auto factory = readFactory(options.bundle, error);
    if (!factory) {
        std::cerr << "factory: " << error << "\n";
        return 1;
    }
    std::cout << "factory vendor \"" << factory->vendor << "\"\n";
    for (const auto& cls : factory->classes)
        std::cout << "  class \"" << cls.name << "\" category \"" << cls.category << "\" sub \"" << cls.subCategories
                  << "\" vendor \"" << cls.vendor << "\" version \"" << cls.version << "\" sdk \"" << cls.sdkVersion
                  << "\"\n";

    PluginHost host;
    auto plugin = host.load(options.bundle, options.rate, options.block, error);
    if (plugin == nullptr) {
        std::cerr << "load: " << error << "\n";
        return 1;
    }
    const auto description = plugin->getPluginDescription();
    std::cout << "loaded \"" << description.name << "\" by \"" << description.manufacturerName << "\", category \""
              << description.category << "\", version " << description.version << "\n";

    for (const auto& p : hostedParameters(*plugin)) {
        std::cout << "  parameter " << p.id << " \"" << p.name << "\" steps " << p.steps << " default "
                  << p.defaultValue;
        if (!p.stepTexts.isEmpty()) std::cout << " [" << p.stepTexts.joinIntoString(" | ") << "]";
        std::cout << "\n";
    }

    // Layout support is only printed and does not affect the exit code.
    const std::pair<const char*, juce::AudioChannelSet> layouts[] = {
        {"mono", juce::AudioChannelSet::mono()},
        {"stereo", juce::AudioChannelSet::stereo()},
        {"5.1", juce::AudioChannelSet::create5point1()}};
    for (const auto& [name, set] : layouts) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        std::cout << "  layout " << name << ": " << (plugin->checkBusesLayoutSupported(layout) ? "accepted" : "refused")
                  << "\n";
    }

    // passThrough<double> is called before ok is tested, so the double run happens even when the
    // float run failed.
    bool ok = passThrough<float>(*plugin, options, "float");
    if (plugin->supportsDoublePrecisionProcessing())
        ok = passThrough<double>(*plugin, options, "double") && ok;
    else
        std::cout << "double: not supported\n";

    // Saves the state, restores it, then saves again. The round trip passes only if the two saved
    // blocks match byte for byte.
    juce::MemoryBlock saved;
    plugin->getStateInformation(saved);
    plugin->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    juce::MemoryBlock again;
    plugin->getStateInformation(again);
    const bool stateOk = saved == again;
    std::cout << "state: " << saved.getSize() << " bytes, round trip " << (stateOk ? "identical" : "DIFFERS") << "\n";
    // Printing the state as XML is informational; a block that is not XML still passes.
    if (const auto xml = pluginStateXml(saved)) std::cout << xml->toString() << "\n";
    return ok && stateOk ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    // Exit code 2 means a usage error, while 1 from run means a plug-in failure.
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: kelvane-test-host <bundle.vst3> [--rate 48000] [--block 512] [--seconds 2]\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    // The JUCE initialiser comes first, and the error handler is installed before any window is
    // created.
    installXErrorHandler();
    createDesktopFirst();
    return run(options);
}
