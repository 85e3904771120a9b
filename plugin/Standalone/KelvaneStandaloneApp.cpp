// The standalone application: the plug-in's editor in a window of its own,
// analysing an audio input chosen in its audio settings (ALSA or JACK). The
// settings, the last device among them, live in ~/.config/Kelvane.settings.
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace kelvane {

class StandaloneApp final : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        properties.setStorageParameters(options);
        auto* settings = properties.getUserSettings();

        // An analyser listens: the input is live from the first start. Nothing
        // is played back unless the user picks an output, so there is no
        // feedback loop to guard against.
        if (!settings->containsKey("shouldMuteInput")) settings->setValue("shouldMuteInput", false);
        juce::AudioDeviceManager::AudioDeviceSetup firstStart;
        firstStart.useDefaultInputChannels = true;
        firstStart.useDefaultOutputChannels = false;

        window = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            settings, false, juce::String(), &firstStart);
        window->setVisible(true);
    }

    void shutdown() override {
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override {
        if (window != nullptr) window->pluginHolder->savePluginState();
        quit();
    }

private:
    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};

} // namespace kelvane

juce::JUCEApplicationBase* juce_CreateApplication() { return new kelvane::StandaloneApp(); }
