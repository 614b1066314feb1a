#pragma once
// Memory figures for a benchmark step: the heap it keeps (the C library's bytes in use) and the peak
// resident size it reaches above the resident size it started from. Freed pages are handed back
// first, so an earlier step's leftovers do not hide this one's peak.
#include <benchmark/benchmark.h>

#include <fstream>
#include <malloc.h>
#include <string>

namespace qn::bench {

inline double heapInUseMiB() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

inline double statusMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
    return 0;
}

// Measures one run of `step`; `keep` is what the step hands back and is held while "held_MiB" is read.
class MemoryProbe {
public:
    MemoryProbe() {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        _heap = heapInUseMiB();
        _resident = statusMiB("VmRSS");
    }
    // Call while the step's results are still alive.
    double heldMiB() const { return heapInUseMiB() - _heap; }
    void report(benchmark::State& state) const {
        state.counters["held_MiB"] = heldMiB();
        state.counters["peak_MiB"] = statusMiB("VmHWM") - _resident;
    }

private:
    double _heap = 0;
    double _resident = 0;
};

} // namespace qn::bench
