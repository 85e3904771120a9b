/*
 * Owns at most one floating window: it opens or raises the window, destroys it, and tells its
 * change listeners synchronously after each open and close. The window keeps a weak reference
 * back, so its close request still reaches the controller later.
 */
#include "PluginEditor/DetachedController.h"

#include "PluginEditor/DetachedWindow.h"

namespace kelvane {

DetachedController::DetachedController(std::shared_ptr<VisualState> visualState,
                                       std::shared_ptr<ControlBridge> controlBridge)
    : visual(std::move(visualState)), bridge(std::move(controlBridge)) {}

DetachedController::~DetachedController() { window.reset(); }

void DetachedController::open() {
    if (!visual->processorAlive.load()) return;
    if (window != nullptr) {
        window->setVisible(true);
        window->toFront(false);
    } else {
        // weak_from_this is empty unless the controller is owned by a shared_ptr.
        window = std::make_unique<DetachedWindow>(visual, bridge, weak_from_this());
    }
    sendSynchronousChangeMessage();
}

void DetachedController::close() {
    window.reset();
    sendSynchronousChangeMessage();
}

void DetachedController::toggle() {
    if (window == nullptr)
        open();
    else
        close();
}

} // namespace kelvane
