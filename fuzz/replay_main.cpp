// Without libFuzzer: runs a fuzz target once over each file named on the command line, or each
// file inside a folder named there, so every seed and every reproducer found stays a test.
// Each input must be read within the bounds of processor time (checked by fuzz::run) and of
// memory growth (checked here); a slower or hungrier one fails like a crash.

#include "fuzz_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#define NOMINMAX  // keeps std::max usable
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

namespace {

long residentBytes()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? long(counters.WorkingSetSize) : 0;
#else
    long pages = 0, resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
#endif
}

// Samples the resident memory while an input runs and keeps its highest growth over the
// memory held when the input began.
class MemoryWatch {
public:
    MemoryWatch() : sampler([this] { sample(); }) {}
    ~MemoryWatch()
    {
        stopping = true;
        sampler.join();
    }
    void begin()
    {
        baseline = residentBytes();
        peak = baseline.load();
    }
    long growth()
    {
        peak = std::max(peak.load(), residentBytes());
        return peak - baseline;
    }

private:
    void sample()
    {
        while (!stopping) {
            const long now = residentBytes();
            long seen = peak;
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::atomic<long> baseline{0};
    std::atomic<long> peak{0};
    std::atomic<bool> stopping{false};
    std::thread sampler;
};

} // namespace

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path given(argv[i]);
        if (fs::is_directory(given)) {
            for (const auto &entry : fs::recursive_directory_iterator(given)) {
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
            }
        } else {
            inputs.push_back(given);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    MemoryWatch memory;
    for (const fs::path &path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
            return 1;
        }
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s\n", path.string().c_str());  // names the input that breaks a bound
        memory.begin();
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        const long grown = memory.growth();
        if (grown > fuzz::maxBytesPerInput) {
            std::fprintf(stderr, "%s: memory grew by %ld MB, over the bound of %ld MB\n", path.string().c_str(), grown >> 20,
                         fuzz::maxBytesPerInput >> 20);
            return 1;
        }
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
