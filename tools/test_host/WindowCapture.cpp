/*
 * Captures a rectangle of an X window as opaque 0xffRRGGBB pixels. captureWindow opens a private
 * display connection, checks that the window is viewable, reads a ZPixmap image, and scales each
 * pixel's channels to 8 bits using the image's masks. captureRootWindow only looks up the root
 * window id and then hands off to captureWindow. Each call opens and closes its own connection, so
 * calls share no X state.
 */
#include "test_host/WindowCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kelvane::testhost {

namespace {

// The 8-bit value of the channel that `mask` selects in `pixel`.
std::uint32_t channel(unsigned long pixel, unsigned long mask) {
    // A zero mask has no set bit, so the shift search below would never end; such a channel reads
    // as 0.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255u / max);
}

} // namespace

std::optional<WindowPixels> captureWindow(unsigned long window, int x, int y, int width, int height,
                                          std::string& error) {
    if (width <= 0 || height <= 0) {
        error = "empty capture area";
        return std::nullopt;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        error = "no X display";
        return std::nullopt;
    }
    XSync(display, False);
    std::optional<WindowPixels> result;
    XWindowAttributes attributes{};
    // XGetImage fails on a window that is not viewable, so the map state is checked first to give
    // a clearer message.
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
        error = "window is not viewable";
    } else if (XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), AllPlanes, ZPixmap)) {
        WindowPixels pixels;
        pixels.width = width;
        pixels.height = height;
        // The size is multiplied in size_t so that large areas cannot overflow int.
        pixels.argb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                const unsigned long p = XGetPixel(image, column, row);
                pixels.argb[static_cast<std::size_t>(row) * width + column] =
                    0xff000000u | channel(p, image->red_mask) << 16 | channel(p, image->green_mask) << 8 |
                    channel(p, image->blue_mask);
            }
        XDestroyImage(image);
        result = std::move(pixels);
    } else {
        error = "XGetImage failed (area outside the window or off screen?)";
    }
    // Reached on every path once the display has opened, so the connection is always closed.
    XCloseDisplay(display);
    return result;
}

std::optional<WindowPixels> captureRootWindow(int width, int height, std::string& error) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        error = "no X display";
        return std::nullopt;
    }
    const unsigned long root = DefaultRootWindow(display);
    // The root window id stays valid on the new connection that captureWindow opens to the same
    // display.
    XCloseDisplay(display);
    return captureWindow(root, 0, 0, width, height, error);
}

} // namespace kelvane::testhost
