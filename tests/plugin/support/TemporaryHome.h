#pragma once
// HOME as a fresh temporary folder for the whole test program, so that
// nothing a plug-in does can reach the real per-user files; removed at the end.
#include <cstdlib>
#include <string>

namespace kelvane::test {

class TemporaryHome {
public:
    TemporaryHome() {
        char folder[] = "/tmp/kelvane-test-home-XXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        path = folder;
        setenv("HOME", folder, 1);
        unsetenv("XDG_CONFIG_HOME");
    }
    ~TemporaryHome() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    bool ready() const noexcept { return !path.empty(); }

private:
    std::string path;
};

} // namespace kelvane::test
