/*
 * Turns pixels captured from the X server into JUCE images and PNG files. captureScreen reads the
 * root window over the area of all displays. captureOnScreen reads a component's area from its
 * top-level native window. Both convert their result through toImage.
 */
#include "test_host/ScreenCapture.h"

#include "test_host/WindowCapture.h"

namespace kelvane::testhost {

namespace {

juce::Image toImage(const WindowPixels& pixels) {
    juce::Image image(juce::Image::ARGB, pixels.width, pixels.height, false);
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            data.setPixelColour(x, y, juce::Colour(pixels.argb[static_cast<std::size_t>(y) * pixels.width + x]));
    return image;
}

} // namespace

std::optional<juce::Image> captureScreen(juce::String& error) {
    // The primary display serves only as a check that any display exists; the capture covers all
    // of them.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr) {
        error = "no display";
        return std::nullopt;
    }
    juce::Rectangle<int> all;
    // The union of every display's total area sets the capture's width and height.
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays) all = all.getUnion(d.totalArea);
    std::string message;
    const auto pixels = captureRootWindow(all.getWidth(), all.getHeight(), message);
    if (!pixels) {
        error = message;
        return std::nullopt;
    }
    return toImage(*pixels);
}

std::optional<juce::Image> captureOnScreen(juce::Component& component, juce::String& error) {
    auto* top = component.getTopLevelComponent();
    auto* peer = top != nullptr ? top->getPeer() : nullptr;
    if (peer == nullptr) {
        error = "the component is not on the desktop";
        return std::nullopt;
    }
    // Window pixels are physical; the area is in the top-level window's own
    // coordinates.
    const double scale = peer->getPlatformScaleFactor();
    // The component's bounds are mapped into the top-level window and scaled to physical pixels:
    // at (10, 20), 100 by 50, with scale 1.5, this gives (15, 30), 150 by 75.
    const auto area = (top->getLocalArea(&component, component.getLocalBounds()).toDouble() * scale).toNearestInt();
    std::string message;
    // On X11 the peer's native handle is the window id that captureWindow expects.
    const auto pixels = captureWindow(reinterpret_cast<unsigned long>(peer->getNativeHandle()), area.getX(),
                                      area.getY(), area.getWidth(), area.getHeight(), message);
    if (!pixels) {
        error = message;
        return std::nullopt;
    }
    return toImage(*pixels);
}

bool writePng(const juce::Image& image, const juce::File& file) {
    if (!file.getParentDirectory().createDirectory()) return false;
    // A FileOutputStream on an existing file writes after its old contents, so the file is deleted
    // first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk()) return false;
    juce::PNGImageFormat png;
    // The comma flushes before the status is read, so a write error that only shows on flush still
    // returns false.
    return png.writeImageToStream(image, out) && (out.flush(), out.getStatus().wasOk());
}

} // namespace kelvane::testhost
