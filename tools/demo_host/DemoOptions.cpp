/*
 * Turns the command line into DemoOptions and supplies the usage text. Defaults are set before the
 * arguments are read, so any option may override them. Each option is checked as it is read, and
 * the first bad one stops parsing with a message in `error`. When no mode list was given, or 'all'
 * was, the list is filled with every mode at the end.
 */
#include "DemoOptions.h"

namespace kelvane::demohost {

namespace {

// Modes are numbered 0 to 12; this bounds parsed mode numbers and fills the default list.
constexpr int kModeCount = 13;

// Returns false on any bad token. 'all' returns true with an empty list, which parseOptions later
// fills with every mode.
bool parseModes(const juce::String& text, std::vector<int>& modes) {
    modes.clear();
    if (text == "all") return true;
    for (const auto& item : juce::StringArray::fromTokens(text, ",", "")) {
        // The isEmpty check is needed because containsOnly is true for an empty string; the length
        // limit rejects three-digit tokens such as "007" before they are converted.
        if (!item.containsOnly("0123456789") || item.isEmpty() || item.length() > 2) return false;
        const int mode = item.getIntValue();
        if (mode >= kModeCount) return false;
        // Duplicates are dropped and the result is sorted, so "3,1,3" becomes [1, 3].
        if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
    }
    std::sort(modes.begin(), modes.end());
    // An empty list here means the text held no tokens, such as "", which counts as an error.
    return !modes.empty();
}

} // namespace

juce::String usage() {
    return "usage: kelvane-demo-host [options]\n"
           "  Loads the installed Kelvane plug-in, plays the built-in demo beat through it\n"
           "  in real time with its editor open, and saves a screenshot of the editor for\n"
           "  every mode the engine supports at the sample rate, each chosen in the editor's\n"
           "  style box with the pointer; first, the beat's drums, bass and a pad on three\n"
           "  tracks, the drums' editor stacking the other two; last, detaches the waveform\n"
           "  into its floating window, pins it to the top of the screen and saves a\n"
           "  screenshot of the whole screen.\n"
           "  --bundle PATH     the .vst3 bundle (default ~/.vst3/Kelvane.vst3)\n"
           "  --out DIR         where screenshots go (default out/demo)\n"
           "  --rate HZ         sample rate, 8000..192000 (default 44100)\n"
           "  --block FRAMES    block size, 16..8192 (default 512)\n"
           "  --seconds S       seconds of audio per mode before its screenshot, 0.5..60 (default 3)\n"
           "  --modes LIST      'all' or a comma list of modes 0..12 (default all)\n"
           "  --watch           keep playing and cycling the modes until the window is closed\n";
}

// Flags without a value (--help, --watch) stand alone; every other key consumes the next argument.
// --help does not stop parsing, so a later bad option still returns an error.
std::optional<DemoOptions> parseOptions(const juce::StringArray& args, juce::String& error) {
    DemoOptions options;
    options.bundle = juce::File("~/.vst3/Kelvane.vst3");
    options.outDir = juce::File::getCurrentWorkingDirectory().getChildFile("out/demo");
    for (int i = 0; i < args.size(); ++i) {
        const juce::String& key = args[i];
        if (key == "--help" || key == "-h") {
            options.help = true;
            continue;
        }
        if (key == "--watch") {
            options.watch = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            error = key + " needs a value";
            return std::nullopt;
        }
        const juce::String value = args[++i];
        if (key == "--bundle") {
            // Relative paths are resolved against the current folder.
            options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        } else if (key == "--out") {
            options.outDir = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        } else if (key == "--rate") {
            options.rate = value.getDoubleValue();
            // The character check rejects signs, exponents and suffixes that getDoubleValue would
            // read past. Because "1.2.3" passes it and reads as 1.2, it then fails the range
            // check.
            if (!value.containsOnly("0123456789.") || options.rate < 8000.0 || options.rate > 192000.0) {
                error = "--rate must be a sample rate from 8000 to 192000 Hz";
                return std::nullopt;
            }
        } else if (key == "--block") {
            options.block = value.getIntValue();
            if (!value.containsOnly("0123456789") || options.block < 16 || options.block > 8192) {
                error = "--block must be a whole number of frames from 16 to 8192";
                return std::nullopt;
            }
        } else if (key == "--seconds") {
            options.secondsPerMode = value.getDoubleValue();
            if (!value.containsOnly("0123456789.") || options.secondsPerMode < 0.5 || options.secondsPerMode > 60.0) {
                error = "--seconds must be a number from 0.5 to 60";
                return std::nullopt;
            }
        } else if (key == "--modes") {
            if (!parseModes(value, options.modes)) {
                error = "--modes takes 'all' or a comma list of modes 0 to 12";
                return std::nullopt;
            }
        } else {
            error = "unknown option " + key;
            return std::nullopt;
        }
    }
    if (options.modes.empty())
        for (int m = 0; m < kModeCount; ++m) options.modes.push_back(m);
    return options;
}

} // namespace kelvane::demohost
