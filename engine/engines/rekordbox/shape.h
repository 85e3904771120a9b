#pragma once
// Vector shapes of the detail styles: one per column, in column units
// horizontally and display-scale units vertically (y grows downwards).
#include <array>
#include <cstdint>
#include <variant>

namespace kv::rekordbox {

struct Rgba {
    std::uint8_t red, green, blue, alpha;
    bool operator==(const Rgba&) const = default;
};

struct Rectangle {
    float x0, y0, x1, y1;
    Rgba colour;
};

struct Vertex {
    float x, y;
    Rgba colour;
};

// A bar with a vertical gradient: vertices 0 and 1 on the centre line, 2 and
// 3 on the top edge, 4 and 5 on the bottom edge; four triangles.
struct Mesh {
    std::array<Vertex, 6> vertices;
    std::array<std::uint8_t, 12> triangles;
};

using Shape = std::variant<Rectangle, Mesh>;

}  // namespace kv::rekordbox
