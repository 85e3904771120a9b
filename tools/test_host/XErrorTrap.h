#pragma once
// Outside a JUCEApplication nothing catches X errors, and under a bare X
// server the first one would end the process.

namespace kelvane::testhost {

// Installs a handler that counts X errors instead of exiting. Idempotent; call
// it on the main thread before any window exists.
void installXErrorHandler();

// X errors seen since the handler was installed.
int xErrorCount();

} // namespace kelvane::testhost
