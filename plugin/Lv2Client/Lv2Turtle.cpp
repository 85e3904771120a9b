/*
 * Builds the two Turtle texts an LV2 host reads and writes them into the bundle folder.
 * pluginTurtle lists the ports in this order: the audio inputs, the audio outputs, one control
 * port per parameter from parameterPorts, then the transport event port. manifestTurtle names the
 * plug-in and the UI, points both at the same binary and links both to the description file.
 * writeBundleDescription creates the folder and writes manifest.ttl, then Kelvane.ttl.
 */
#include "Lv2Client/Lv2Turtle.h"

#include "Lv2Client/Lv2Ports.h"
#include "Lv2Client/Lv2Uris.h"

namespace kelvane::lv2 {

namespace {

// The same name is used in the manifest's rdfs:seeAlso links and for the file that is written, so
// the two always match.
constexpr const char* descriptionFile = "Kelvane.ttl";

// Backslashes are doubled before quotes are escaped, because the other order would double the
// backslash added to each quote; for example, say "hi" becomes "say \"hi\"".
juce::String quoted(const juce::String& text) {
    return "\"" + text.replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
}

// Every port value is written with one decimal place, so 1 becomes 1.0 and Turtle reads it as a
// decimal literal.
juce::String number(float value) { return juce::String(value, 1); }

// The port symbol is built from the direction and `side`, giving in_left or out_right, and the
// name reads Input left or Output right.
juce::String audioPort(std::uint32_t index, bool input, const char* side) {
    const juce::String direction = input ? "in" : "out";
    return juce::String("\t[\n") + "\t\ta lv2:" + (input ? "InputPort" : "OutputPort") + " , lv2:AudioPort ;\n" +
           "\t\tlv2:index " + juce::String(index) + " ;\n" + "\t\tlv2:symbol \"" + direction + "_" + side + "\" ;\n" +
           "\t\tlv2:name " + quoted((input ? "Input " : "Output ") + juce::String(side)) + " ;\n\t]";
}

juce::String controlPort(const ParameterPort& port) {
    juce::String text = "\t[\n\t\ta lv2:InputPort , lv2:ControlPort ;\n";
    text << "\t\tlv2:index " << juce::String(port.index) << " ;\n"
         << "\t\tlv2:symbol " << quoted(port.symbol) << " ;\n"
         << "\t\tlv2:name " << quoted(port.name) << " ;\n"
         << "\t\tlv2:default " << number(port.defaultValue) << " ;\n"
         << "\t\tlv2:minimum " << number(port.minimum) << " ;\n"
         << "\t\tlv2:maximum " << number(port.maximum);
    // A toggle wins over choices, so a port that has both is written as a toggle only.
    if (port.toggled) {
        text << " ;\n\t\tlv2:portProperty lv2:toggled";
    } else if (!port.choiceTexts.isEmpty()) {
        // Each choice becomes a scale point whose value is its position in choiceTexts, so three
        // choices give 0.0, 1.0 and 2.0.
        text << " ;\n\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n\t\tlv2:scalePoint ";
        for (int i = 0; i < port.choiceTexts.size(); ++i)
            text << (i == 0 ? "" : " , ") << "[ rdfs:label " << quoted(port.choiceTexts[i]) << " ; rdf:value "
                 << number(static_cast<float>(i)) << " ]";
    }
    // Every property ends in " ;" and the last one's is left before the closing bracket, which
    // Turtle allows.
    return text + " ;\n\t]";
}

// Where hosts send their transport; hosts without one leave it unconnected.
juce::String transportEventPort(std::uint32_t index) {
    return juce::String("\t[\n\t\ta lv2:InputPort , atom:AtomPort ;\n") +
           "\t\tatom:bufferType atom:Sequence ;\n\t\tatom:supports time:Position ;\n" +
           "\t\tlv2:designation lv2:control ;\n\t\tlv2:portProperty lv2:connectionOptional ;\n" +
           "\t\tlv2:index " + juce::String(index) + " ;\n\t\tlv2:symbol \"control\" ;\n" +
           "\t\tlv2:name \"Host transport\" ;\n\t]";
}

} // namespace

juce::String manifestTurtle() {
    juce::String text;
    text << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         << "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n\n"
         << "<" << pluginUri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binaryName << "> ;\n"
         << "\trdfs:seeAlso <" << descriptionFile << "> .\n\n"
         << "<" << uiUri << ">\n\ta ui:X11UI ;\n\tui:binary <" << binaryName << "> ;\n"
         << "\trdfs:seeAlso <" << descriptionFile << "> .\n";
    return text;
}

juce::String pluginTurtle(juce::AudioProcessor& processor) {
    // The version string is split on dots, with index 1 giving the minor and index 2 the micro
    // version; a missing part reads as an empty string and so as 0, so 1.4 gives micro 0.
    const auto version = juce::StringArray::fromTokens(JucePlugin_VersionString, ".", "");
    juce::String text;
    text << "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
         << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
         << "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
         << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         << "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
         << "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
         << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         << "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
         << "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
         << "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
         << "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

    text << "<" << pluginUri << ">\n"
         << "\ta lv2:Plugin , lv2:AnalyserPlugin , doap:Project ;\n"
         << "\tdoap:name " << quoted(processor.getName()) << " ;\n"
         << "\trdfs:comment " << quoted(JucePlugin_Desc) << " ;\n"
         << "\tdoap:maintainer [ foaf:name " << quoted(JucePlugin_Manufacturer) << " ] ;\n"
         << "\tlv2:minorVersion " << version[1].getIntValue() << " ;\n"
         << "\tlv2:microVersion " << version[2].getIntValue() << " ;\n"
         << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options ;\n"
         << "\tlv2:extensionData state:interface ;\n"
         << "\tui:ui <" << uiUri << "> ;\n"
         << "\tlv2:port\n";

    juce::StringArray ports;
    // There are only two side names, so audioChannels is expected to be at most two.
    const char* sides[] = {"left", "right"};
    for (std::uint32_t ch = 0; ch < audioChannels; ++ch) ports.add(audioPort(audioInputPort(ch), true, sides[ch]));
    for (std::uint32_t ch = 0; ch < audioChannels; ++ch) ports.add(audioPort(audioOutputPort(ch), false, sides[ch]));
    const auto parameters = parameterPorts(processor);
    for (const auto& port : parameters) ports.add(controlPort(port));
    // The transport port's index is worked out from the number of parameter ports, so it follows
    // all of them.
    ports.add(transportEventPort(transportPort(parameters.size())));
    // The port blank nodes are separated by commas, and the full stop ends the plug-in's whole
    // statement.
    text << ports.joinIntoString(" ,\n") << " .\n\n";

    // The UI statement requires instance access, which the UI's instantiate uses to reach the
    // processor directly.
    text << "<" << uiUri << ">\n"
         << "\ta ui:X11UI ;\n"
         << "\tlv2:requiredFeature ui:idleInterface , ui:parent , <http://lv2plug.in/ns/ext/instance-access> ;\n"
         << "\tlv2:optionalFeature ui:resize ;\n"
         << "\tlv2:extensionData ui:idleInterface , ui:resize .\n";
    return text;
}

bool writeBundleDescription(juce::AudioProcessor& processor, const juce::File& bundle, juce::String& error) {
    // A folder that already exists counts as success here.
    if (!bundle.createDirectory()) {
        error = "cannot create " + bundle.getFullPathName();
        return false;
    }
    // The files are written in this order and writing stops at the first failure, so a failed
    // description can leave a fresh manifest behind.
    for (const auto& [name, text] : {std::pair{juce::String("manifest.ttl"), manifestTurtle()},
                                     std::pair{juce::String(descriptionFile), pluginTurtle(processor)}}) {
        // Each file is written as plain 8-bit text with no byte-order mark and with \n line
        // endings.
        if (!bundle.getChildFile(name).replaceWithText(text, false, false, "\n")) {
            error = "cannot write " + bundle.getChildFile(name).getFullPathName();
            return false;
        }
    }
    return true;
}

} // namespace kelvane::lv2
