/*
 * Writes the view settings onto the saved parameter tree, reads them back, and repairs a restored
 * tree before it is applied. One table, kViewSettings, drives both directions: each entry names a
 * property, the VisualState member it maps to, a default and limits. prepareForRestore runs its
 * steps in a fixed order. Duplicate parameters are removed first, then unknown content is charged
 * against one shared Budget, then missing later parameters are added, and finally the values are
 * sanitised.
 */
#include "PluginProcessor/ProjectState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "PluginProcessor/ParameterIds.h"

namespace kelvane::projectState {
namespace {

constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

// One view setting: a flag or a number of VisualState, its default when
// missing and the limits applied on restore.
struct ViewSetting {
    // Exactly one of `flag` and `number` is non-null; writeViewSettings and readViewSettings
    // branch on `flag`.
    const char* property;
    std::atomic<bool> VisualState::*flag;
    std::atomic<int> VisualState::*number;
    int fallback, low, high;
};

// In the order they are written.
constexpr std::array<ViewSetting, 12> kViewSettings{{
    {"pinned", &VisualState::pinned, nullptr, 0, 0, 1},
    {"pinTop", &VisualState::pinTop, nullptr, 0, 0, 1},
    {"pinInPlace", &VisualState::pinInPlace, nullptr, 0, 0, 1},
    {"speedPct", nullptr, &VisualState::speedPct, 100, 50, 200},
    {"deepZoom", nullptr, &VisualState::deepZoom, 0, 0, 4},
    {"loopMode", &VisualState::loopMode, nullptr, 0, 0, 1},
    {"detachedX", nullptr, &VisualState::detachedX, 0, kIntMin, kIntMax},
    {"detachedY", nullptr, &VisualState::detachedY, 0, kIntMin, kIntMax},
    {"editorW", nullptr, &VisualState::editorWidth, 0, 0, kIntMax},
    {"editorH", nullptr, &VisualState::editorHeight, 0, 0, kIntMax},
    {"detachedW", nullptr, &VisualState::detachedWidth, 0, 0, kIntMax},
    {"detachedH", nullptr, &VisualState::detachedHeight, 0, 0, kIntMax},
}};

// Added after the first release: a state without them gets them at 0.
constexpr std::array<const char*, 6> kLaterParameters{ids::waveformStyle,   ids::zoom,           ids::transportSync,
                                                     ids::waveformStyleV2, ids::brightnessSync, ids::stemMode};

// Element type and attribute names of a parameter child in the saved tree.
const juce::Identifier kParam{"PARAM"}, kId{"id"}, kValue{"value"};

// A property as a number, the way JUCE's var converts it (a text that is not
// a number reads as 0), but through double: JUCE's integer parsing overflows
// on long digit strings. Nothing when the property is missing.
std::optional<double> numberIn(const juce::var& value) {
    if (value.isVoid()) return std::nullopt;
    // A present value of any type goes through var's double conversion, so a bool reads as 0 or 1.
    return static_cast<double>(value);
}

bool isTrue(const juce::var& value) {
    if (value.isString()) {
        const auto text = value.toString().trim();
        // Besides "true" and "yes", a string counts as true when its number truncates to non-zero.
        // For example, "2.7" is true, while "0.4" and an infinity are false.
        if (text.equalsIgnoreCase("true") || text.equalsIgnoreCase("yes")) return true;
    }
    const double number = numberIn(value).value_or(0.0);
    return std::isfinite(number) && std::trunc(number) != 0.0;
}

int clampedInt(const juce::var& value, const ViewSetting& s) {
    const auto number = numberIn(value);
    // A missing or NaN value takes the fallback. Anything else is truncated, then clamped. For
    // example, speedPct "49.9" becomes 49 and then 50, "250" becomes 200, and an infinite
    // detachedX becomes kIntMax.
    if (!number || std::isnan(*number)) return s.fallback;
    return static_cast<int>(std::clamp(std::trunc(*number), static_cast<double>(s.low), static_cast<double>(s.high)));
}

bool isKnownParameter(const juce::String& id) {
    return std::any_of(ids::all.begin(), ids::all.end(), [&](const char* known) { return id == known; });
}

bool isViewSetting(const juce::Identifier& name) {
    return std::any_of(kViewSettings.begin(), kViewSettings.end(),
                       [&](const ViewSetting& s) { return name.toString() == s.property; });
}

// Bytes a tree takes in a saved state, as JUCE writes it.
std::size_t writtenBytes(const juce::ValueTree& tree) {
    const auto xml = tree.createXml();
    // A tree that yields no XML costs nothing.
    if (xml == nullptr) return 0;
    juce::MemoryOutputStream out;
    xml->writeTo(out, juce::XmlElement::TextFormat().singleLine().withoutHeader());
    return out.getDataSize();
}

std::size_t writtenBytes(const juce::Identifier& name, const juce::var& value) {
    juce::ValueTree probe(kParam);
    const std::size_t empty = writtenBytes(probe);
    probe.setProperty(name, value, nullptr);
    // Measures the attribute alone: the size of a bare PARAM element is subtracted from its size
    // with the property added.
    return writtenBytes(probe) - empty;
}

class Budget {
public:
    // Takes `bytes` when they fit what is left.
    bool take(std::size_t bytes) {
        // A refused item takes nothing, so a later, smaller item may still fit.
        if (bytes > left) return false;
        left -= bytes;
        return true;
    }

private:
    std::size_t left = kKeptUnknownBytes;
};

template <typename IsKnown>
void keepUnknownProperties(juce::ValueTree& tree, IsKnown isKnown, Budget& budget) {
    // The index advances only when a property is kept, because removing one shifts the next
    // property into slot i.
    for (int i = 0; i < tree.getNumProperties();) {
        const auto name = tree.getPropertyName(i);
        if (isKnown(name) || budget.take(writtenBytes(name, tree[name])))
            ++i;
        else
            tree.removeProperty(name, nullptr);
    }
}

void keepUnknownChildren(juce::ValueTree& tree, Budget& budget, bool parametersAreKnown) {
    for (int i = 0; i < tree.getNumChildren();) {
        auto child = tree.getChild(i);
        bool keep;
        // A known parameter child is always kept. Only its id and value are free; its other
        // attributes and its nested children are charged.
        if (parametersAreKnown && child.hasType(kParam) && isKnownParameter(child[kId].toString())) {
            keepUnknownProperties(child, [](const juce::Identifier& name) { return name == kId || name == kValue; },
                                  budget);
            // Passing false means PARAM elements nested deeper are charged whole, like any other
            // unknown child.
            keepUnknownChildren(child, budget, false);
            keep = true;
        } else {
            // Any other child, including an unknown or duplicate-free unrecognised PARAM, is
            // charged at its full written size, or removed.
            keep = budget.take(writtenBytes(child));
        }
        if (keep)
            ++i;
        else
            tree.removeChild(i, nullptr);
    }
}

// JUCE applies the last child carrying a parameter's ID; the others go.
void dropShadowedParameters(juce::ValueTree& root) {
    juce::StringArray seen;
    // Walks from the last child backwards, so the first occurrence seen for an id is the one kept.
    for (int i = root.getNumChildren(); --i >= 0;) {
        const auto id = root.getChild(i)[kId].toString();
        // Children with unknown ids, even repeated ones, are left to the budget step.
        if (!isKnownParameter(id)) continue;
        if (seen.contains(id))
            root.removeChild(i, nullptr);
        else
            seen.add(id);
    }
}

void completeLaterParameters(juce::ValueTree& root) {
    for (const char* id : kLaterParameters)
        if (!root.getChildWithProperty(kId, id).isValid()) {
            juce::ValueTree child(kParam);
            child.setProperty(kId, id, nullptr);
            child.setProperty(kValue, 0.0, nullptr);
            root.appendChild(child, nullptr);
        }
}

// A value that is missing or not finite becomes the default; the others are
// clamped into the parameter's range, before the host or a listener sees them.
void sanitiseParameterValues(juce::ValueTree& root, juce::AudioProcessorValueTreeState& parameters) {
    for (const char* id : ids::all) {
        auto child = root.getChildWithProperty(kId, id);
        auto* parameter = parameters.getParameter(id);
        // A parameter the tree or the value tree state lacks is skipped.
        if (!child.isValid() || parameter == nullptr) continue;
        const auto& range = parameter->getNormalisableRange();
        // The default is stored normalised, so it is converted back to the parameter's real range.
        const double fallback = parameter->convertFrom0to1(parameter->getDefaultValue());
        const auto number = numberIn(child[kValue]);
        const double value = number && std::isfinite(*number)
                                 ? std::clamp(*number, static_cast<double>(range.start), static_cast<double>(range.end))
                                 : fallback;
        // The value is rewritten even when it was already in range, so it is always stored as a
        // double.
        child.setProperty(kValue, value, nullptr);
    }
}

} // namespace

void writeViewSettings(juce::ValueTree& root, const VisualState& visual) {
    // Removing first puts all twelve settings after the root's other attributes, in table order,
    // even when some were already present.
    for (const auto& s : kViewSettings) root.removeProperty(s.property, nullptr);
    for (const auto& s : kViewSettings) {
        if (s.flag != nullptr)
            root.setProperty(s.property, (visual.*s.flag).load(), nullptr);
        else
            root.setProperty(s.property, (visual.*s.number).load(), nullptr);
    }
}

void readViewSettings(const juce::ValueTree& root, VisualState& visual) {
    for (const auto& s : kViewSettings) {
        const juce::var& value = root[s.property];
        if (s.flag != nullptr)
            (visual.*s.flag).exchange(value.isVoid() ? s.fallback != 0 : isTrue(value));
        else
            (visual.*s.number).exchange(clampedInt(value, s));
    }
}

void prepareForRestore(juce::ValueTree& root, juce::AudioProcessorValueTreeState& parameters) {
    // Shadowed duplicates go first so that they never use up the budget.
    dropShadowedParameters(root);
    Budget budget;
    // The root's unknown attributes are charged before its children, so they take precedence when
    // the budget runs short.
    keepUnknownProperties(root, isViewSetting, budget);
    keepUnknownChildren(root, budget, true);
    // Completion and sanitising come after budgeting, so the children they add or change are never
    // charged.
    completeLaterParameters(root);
    sanitiseParameterValues(root, parameters);
}

} // namespace kelvane::projectState
