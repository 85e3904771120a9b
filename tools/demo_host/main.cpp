// kelvane-demo-host: loads the installed Kelvane plug-in as a DAW does, plays
// the built-in demo beat through it in real time with its editor open in a
// window, and saves a screenshot of the editor for each engine mode.
//
//   kelvane-demo-host [--bundle ~/.vst3/Kelvane.vst3] [--out out/demo] [--rate 44100]
//                     [--block 512] [--seconds 3] [--modes all] [--watch]
#include <iostream>

#include <juce_gui_basics/juce_gui_basics.h>

#include "DemoOptions.h"
#include "DemoSession.h"
#include "test_host/BareXServer.h"
#include "test_host/DesktopFirst.h"
#include "test_host/XErrorTrap.h"

int main(int argc, char** argv) {
    using namespace kelvane;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i) args.add(juce::String::fromUTF8(argv[i]));
    juce::String error;
    const auto options = demohost::parseOptions(args, error);
    if (!options) {
        std::cerr << "kelvane-demo-host: " << error << "\n" << demohost::usage();
        return 2;
    }
    if (options->help) {
        std::cout << demohost::usage();
        return 0;
    }
    testhost::provideWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI juce;
    testhost::installXErrorHandler();
    testhost::createDesktopFirst();
    return demohost::runDemo(*options);
}
