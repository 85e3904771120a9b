#pragma once
// The per-user preferences file: the last chosen mode and window sizes, shared
// by every instance. Nothing is cached: each call reads (and each write
// rewrites) the file, so the last writer wins.
#include <atomic>
#include <initializer_list>
#include <utility>

#include <juce_core/juce_core.h>

namespace kelvane {

class Preferences {
public:
    static constexpr const char* lastStyle = "lastStyle";
    static constexpr const char* lastEditorWidth = "lastEditorWidth";
    static constexpr const char* lastEditorHeight = "lastEditorHeight";
    static constexpr const char* lastDetachedWidth = "lastDetachedWidth";
    static constexpr const char* lastDetachedHeight = "lastDetachedHeight";

    // When not empty, replaces the per-user folder. Set it before any instance
    // exists (tests point it at a temporary folder); message thread.
    static inline juce::File directory;

    // Diagnostics, only ever incremented: saved writes, and writes refused off
    // the message thread.
    static inline std::atomic<int> writes{0};
    static inline std::atomic<int> refused{0};

    // "preferences.settings" in `directory`, or in "Kelvane" of the user's
    // application-data folder. Any thread.
    static juce::File file();

    // The stored integer, or `defaultValue` when the file or key is missing or
    // the file cannot be read. Message thread (constructors).
    static int get(const char* key, int defaultValue);

    // Stores the values in list order and saves. Refused (and counted) off the
    // message thread; a folder or file that cannot be written is left alone.
    static void set(std::initializer_list<std::pair<const char*, int>> values);

    Preferences() = delete;
};

} // namespace kelvane
