#pragma once
// The host transport as one audio block saw it, in the two forms it takes:
// as read from the host's play head, and as published to the render thread
// with the block's timeline position.
#include <cstdint>

namespace kelvane {

// What updateTransport() read for one block (audio thread).
struct HostTransport {
    enum State : int { kNone = 0, kStopped = 1, kPlaying = 2 };

    State state = kNone;           // kNone without a play head or a position
    std::int64_t timeInSamples = 0; // host sample position of the block start
    double ppqPosition = 0.0;       // quarter notes
    double bpm = 0.0;               // 0 when missing or not finite
    int numerator = 4, denominator = 4;
    bool isPlaying = false;
    bool hasTimeInSamples = false;
    bool beatsValid = false; // sample position, quarter-note position and a positive tempo all known
};

// What the render thread reads: the block's timeline position (the host's
// position after the capture's jitter and jump rules) and its beats.
struct TransportSnapshot {
    std::int64_t position = 0; // timeline position (samples) of the block start
    double ppqPosition = 0.0;
    double bpm = 0.0;
    int numerator = 4, denominator = 4;
    bool isPlaying = false;
    bool hasTimeInSamples = false;
    bool beatsValid = false;

    bool operator==(const TransportSnapshot&) const = default;
};

} // namespace kelvane
