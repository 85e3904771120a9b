/*
 * Forwards user-interface parameter and mode changes to the processor under one mutex, so
 * disconnect() cannot clear the pointer while a forwarded call is still running.
 */
#include "PluginProcessor/ControlBridge.h"

#include "PluginProcessor/KelvaneProcessor.h"

namespace kelvane {

void ControlBridge::set(const char* parameterID, float plainValue) {
    const std::lock_guard lock(mutex);
    if (processor != nullptr) processor->setPlainValue(parameterID, plainValue);
}

void ControlBridge::selectMode(int mode) {
    const std::lock_guard lock(mutex);
    if (processor != nullptr) processor->selectWaveformMode(mode);
}

void ControlBridge::disconnect() {
    const std::lock_guard lock(mutex);
    processor = nullptr;
}

} // namespace kelvane
