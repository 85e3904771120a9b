// The LV2 entry point of the plug-in's editor: an X11 UI that needs the host's
// parent window and direct access to the plug-in instance.
#include <cstring>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include "Lv2Client/Lv2Instance.h"
#include "Lv2Client/Lv2Ui.h"
#include "Lv2Client/Lv2Uris.h"

namespace {

using kelvane::lv2::Lv2Instance;
using kelvane::lv2::Lv2Ui;

void* featureData(const LV2_Feature* const* features, const char* uri) {
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    return nullptr;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    // The host's UI thread becomes JUCE's message thread from here on.
    juce::SharedResourcePointer<juce::HostDrivenEventLoop> eventLoop;
    auto* instance = static_cast<Lv2Instance*>(featureData(features, LV2_INSTANCE_ACCESS_URI));
    auto* parent = featureData(features, LV2_UI__parent);
    if (instance == nullptr || parent == nullptr) return nullptr;
    const auto* resize = static_cast<const LV2UI_Resize*>(featureData(features, LV2_UI__resize));
    auto* ui = new Lv2Ui(*instance, parent, write, controller, resize);
    *widget = ui->widget();
    return ui;
}

void cleanup(LV2UI_Handle handle) {
    juce::SharedResourcePointer<juce::HostDrivenEventLoop> eventLoop;
    delete static_cast<Lv2Ui*>(handle);
}

// The processor is the editor's source of truth; port changes reach it through the audio part.
void portEvent(LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void*) {}

const void* extensionData(const char* uri) {
    static const LV2UI_Idle_Interface idle{[](LV2UI_Handle h) {
        static_cast<Lv2Ui*>(h)->idle();
        return 0;
    }};
    static const LV2UI_Resize resize{nullptr, [](LV2UI_Feature_Handle h, int width, int height) {
                                         return static_cast<Lv2Ui*>(h)->resizeFromHost(width, height);
                                     }};
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idle;
    if (std::strcmp(uri, LV2_UI__resize) == 0) return &resize;
    return nullptr;
}

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    static const LV2UI_Descriptor descriptor{kelvane::lv2::uiUri, instantiate, cleanup, portEvent, extensionData};
    return index == 0 ? &descriptor : nullptr;
}
