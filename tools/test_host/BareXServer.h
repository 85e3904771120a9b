#pragma once
// A bare X server (Xvfb, no window manager) lacks atoms that every desktop
// session has, such as "WM_STATE". JUCE looks those up without creating them
// and then sends requests naming atom None, which fail with BadAtom; with the
// atoms in place its requests are the ones it makes on a desktop.

namespace kelvane::testhost {

// Interns the window-manager atoms JUCE expects on the display named by
// DISPLAY and keeps a connection open so that they stay; nothing when there
// is no display. Idempotent. Call it before JUCE opens its own connection.
void provideWindowManagerAtoms();

// The same on a server started with -noreset, which keeps its atoms when
// this short connection closes: for servers whose programs run elsewhere.
void provideWindowManagerAtomsOn(const char* displayName);

} // namespace kelvane::testhost
