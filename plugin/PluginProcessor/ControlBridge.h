#pragma once
// The only way the user interface changes parameters. Shared (by shared
// pointer) with every user-interface object, so it outlives the processor;
// after disconnect() every call is a no-op.
#include <mutex>

class KelvaneProcessor;

namespace kelvane {

class ControlBridge {
public:
    explicit ControlBridge(KelvaneProcessor& owner) noexcept : processor(&owner) {}

    // Message thread: sets a parameter by ID to a plain value; unknown IDs are ignored.
    void set(const char* parameterID, float plainValue);

    // Message thread: selects an engine mode (0..12, clamped).
    void selectMode(int mode);

    // Processor destructor: waits for a call under way, then cuts the link.
    void disconnect();

private:
    std::mutex mutex;
    KelvaneProcessor* processor; // guarded by mutex; null once disconnected
};

} // namespace kelvane
