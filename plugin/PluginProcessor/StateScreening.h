#pragma once
// A saved state comes from a project file, which anyone may have written.
// JUCE's XML reader recurses once per nesting level and re-parses entities as
// markup, so a hostile state can overflow the stack or stall the message
// thread inside it. States are checked here, on their raw bytes, before any
// of them reaches the reader.
#include <cstddef>

namespace kelvane::stateScreening {

// Far above any state this plug-in writes (under 1 KiB, nested 2 deep).
inline constexpr std::size_t kMaxBytes = 256 * 1024;
inline constexpr int kMaxDepth = 32;

// True only for JUCE binary XML (as copyXmlToBinary lays it out: a magic
// number, the text's length, the text) of at most kMaxBytes whose text is
// valid UTF-8, well-formed XML without a document type (so without entities
// beyond the five predefined ones and character references), and nested at
// most kMaxDepth elements deep. Any thread; reads at most sizeInBytes bytes.
bool isSafeToParse(const void* data, int sizeInBytes) noexcept;

} // namespace kelvane::stateScreening
