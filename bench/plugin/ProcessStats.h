#pragma once
// What this process and its threads cost, read from /proc: resident memory,
// and CPU time (user and system) per thread and in total.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace kelvane::bench {

using Seconds = std::chrono::duration<double>;

// This process's thread ids. (Render threads cannot be found by name: Linux
// keeps at most 15 characters and refuses longer names.)
inline std::set<std::string> threadIds() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// CPU time of the process (`stat` of /proc/self) or of one of its threads.
inline Seconds cpuFromStat(const std::string& statPath) {
    std::ifstream statFile(statPath);
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    if (stat.empty()) return Seconds(0.0);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2)); // field 3 on
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return Seconds(static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK)));
}

inline Seconds threadCpu(const std::string& tid) { return cpuFromStat("/proc/self/task/" + tid + "/stat"); }
inline Seconds processCpu() { return cpuFromStat("/proc/self/stat"); }

// CPU time of every live thread, by id.
inline std::map<std::string, Seconds> threadCpuTimes() {
    std::map<std::string, Seconds> times;
    for (const auto& tid : threadIds()) times[tid] = threadCpu(tid);
    return times;
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
inline double statusMiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0.0;
}

} // namespace kelvane::bench
