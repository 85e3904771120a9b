#pragma once
// A virtual X server of the test's own, so that windows of other programs
// started by parallel tests (all titled "Kelvane") never meet. While it
// lives, DISPLAY names it in this process and in every child started after.
// It has the window manager's atoms of a desktop session.
#include <memory>
#include <optional>
#include <string>

#include "support/Subprocess.h"

namespace kelvane::test {

class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();

    bool ready() const noexcept { return !name.empty(); }
    const std::string& displayName() const noexcept { return name; }

private:
    std::unique_ptr<BackgroundProcess> server;
    std::string name;
    std::optional<std::string> previous;
};

} // namespace kelvane::test
