/*
 * Reads a VST3 bundle's factory without a host. It loads the shared library for the build's
 * architecture from inside the bundle, enters the module, asks for the factory and copies the
 * vendor fields and each class's description into strings. The factory references are released
 * before ModuleExit runs, and the library stays loaded until readFactory returns.
 */
#include "test_host/FactoryInfo.h"

#include <pluginterfaces/base/ipluginbase.h>

namespace kelvane::testhost {

namespace {

// The VST3 info structs hold fixed char arrays that need not end in a terminator, so strnlen stops
// at N. A char[64] filled completely yields 64 bytes, which are then trimmed.
template <std::size_t N>
juce::String text(const char (&chars)[N]) {
    return juce::String(juce::CharPointer_UTF8(chars), juce::CharPointer_UTF8(chars + strnlen(chars, N))).trim();
}

// Deleter for unique_ptr that drops the reference the factory calls handed out instead of deleting
// the object.
struct Releaser {
    void operator()(Steinberg::FUnknown* object) const {
        if (object != nullptr) object->release();
    }
};

} // namespace

// The architecture is fixed at compile time. Bundle Foo.vst3 maps to
// Foo.vst3/Contents/x86_64-linux/Foo.so on an x86-64 build.
juce::File bundleBinary(const juce::File& bundle) {
#if defined(__aarch64__)
    const char* arch = "aarch64-linux";
#else
    const char* arch = "x86_64-linux";
#endif
    return bundle.getChildFile("Contents").getChildFile(arch).getChildFile(bundle.getFileNameWithoutExtension() + ".so");
}

std::optional<FactoryInfo> readFactory(const juce::File& bundle, juce::String& error) {
    const juce::File binary = bundleBinary(bundle);
    juce::DynamicLibrary library;
    if (!library.open(binary.getFullPathName())) {
        error = "cannot load " + binary.getFullPathName();
        return std::nullopt;
    }
    using Entry = bool (*)(void*);
    using Exit = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*)();
    auto entry = reinterpret_cast<Entry>(library.getFunction("ModuleEntry"));
    auto exit = reinterpret_cast<Exit>(library.getFunction("ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactory>(library.getFunction("GetPluginFactory"));
    if (entry == nullptr || exit == nullptr || getFactory == nullptr) {
        error = "missing ModuleEntry, ModuleExit or GetPluginFactory";
        return std::nullopt;
    }
    // When ModuleEntry fails, ModuleExit is not called.
    if (!entry(library.getNativeHandle())) {
        error = "ModuleEntry failed";
        return std::nullopt;
    }

    std::optional<FactoryInfo> result;
    {
        // The scope ends before exit(), so both factory references are released before the module
        // is left.
        std::unique_ptr<Steinberg::IPluginFactory, Releaser> factory(getFactory());
        Steinberg::PFactoryInfo info{};
        if (factory == nullptr || factory->getFactoryInfo(&info) != Steinberg::kResultOk) {
            error = "no factory";
        } else {
            FactoryInfo out;
            out.vendor = text(info.vendor);
            out.url = text(info.url);
            out.email = text(info.email);

            Steinberg::IPluginFactory2* raw2 = nullptr;
            // When the factory lacks IPluginFactory2, raw2 stays null and each class falls back to
            // getClassInfo.
            factory->queryInterface(Steinberg::IPluginFactory2_iid, reinterpret_cast<void**>(&raw2));
            std::unique_ptr<Steinberg::IPluginFactory2, Releaser> factory2(raw2);

            for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i) {
                FactoryClass cls;
                Steinberg::PClassInfo2 info2{};
                Steinberg::PClassInfo info1{};
                // When both lookups fail, an empty FactoryClass is still appended, so classes
                // matches countClasses.
                if (factory2 != nullptr && factory2->getClassInfo2(i, &info2) == Steinberg::kResultOk) {
                    cls.category = text(info2.category);
                    cls.name = text(info2.name);
                    cls.subCategories = text(info2.subCategories);
                    cls.vendor = text(info2.vendor);
                    cls.version = text(info2.version);
                    cls.sdkVersion = text(info2.sdkVersion);
                } else if (factory->getClassInfo(i, &info1) == Steinberg::kResultOk) {
                    cls.category = text(info1.category);
                    cls.name = text(info1.name);
                }
                out.classes.push_back(cls);
            }
            result = std::move(out);
        }
    }
    // Reached both on success and after "no factory", so the module is always left once it was
    // entered.
    exit();
    return result;
}

} // namespace kelvane::testhost
