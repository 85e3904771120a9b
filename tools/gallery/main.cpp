// Puts the offline renderer's images of the thirteen modes (demo-mode<N>.png)
// into one picture, each under its label, for the README's gallery.
//   kelvane-gallery <folder with demo-mode0.png ... demo-mode12.png> <out.png>
#include <iostream>

#include <juce_graphics/juce_graphics.h>

#include "PluginProcessor/ModeMapping.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kelvane-gallery <image folder> <out.png>\n";
        return 2;
    }
    // A relative argument is resolved against the working directory.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    std::vector<juce::Image> images;
    // Any missing or unreadable image stops the program with status 1 before anything is written.
    for (int mode = 0; mode < kelvane::kModeCount; ++mode) {
        const auto file = folder.getChildFile("demo-mode" + juce::String(mode) + ".png");
        auto image = juce::ImageFileFormat::loadFrom(file);
        if (!image.isValid()) {
            std::cerr << "cannot read " << file.getFullPathName() << "\n";
            return 1;
        }
        images.push_back(image);
    }

    constexpr int labelHeight = 22, gap = 6;
    // The height is one top gap plus label, image and gap for each mode; thirteen 300-pixel images
    // give 6 + 13 × 328 = 4270. The width is the widest image, and narrower ones sit at the left.
    int width = 0, height = gap;
    for (const auto& image : images) {
        width = std::max(width, image.getWidth());
        height += labelHeight + image.getHeight() + gap;
    }
    juce::Image gallery(juce::Image::RGB, width, height, true);
    juce::Graphics g(gallery);
    g.fillAll(juce::Colours::black);
    g.setFont(juce::Font(14.0f, juce::Font::bold));
    int y = gap;
    for (int mode = 0; mode < kelvane::kModeCount; ++mode) {
        g.setColour(juce::Colour(0xffb9b9b9));
        // Each label reads "<mode>  <label>", inset 8 pixels on both sides of its 22-pixel row.
        g.drawText(juce::String(mode) + "  " + kelvane::modeLabel(mode), 8, y, width - 16, labelHeight,
                   juce::Justification::centredLeft);
        y += labelHeight;
        g.drawImageAt(images[static_cast<std::size_t>(mode)], 0, y);
        y += images[static_cast<std::size_t>(mode)].getHeight() + gap;
    }

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
    // The old file is deleted first, because a FileOutputStream on an existing file writes at its
    // end.
    out.deleteFile();
    juce::FileOutputStream stream(out);
    if (!stream.openedOk() || !juce::PNGImageFormat().writeImageToStream(gallery, stream)) {
        std::cerr << "cannot write " << out.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
