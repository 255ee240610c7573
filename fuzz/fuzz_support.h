#pragma once
// What the fuzz targets share: the input as the program would hold it, and the rule that a
// VelarionError is an expected answer to bad input while anything else escaping is a finding.

#include "core/errors.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fuzz {

// Every input must be read within these bounds: reading is linear in the input or refused, and
// inputs are at most a few megabytes. Sanitizers and unoptimised code make reading several
// times slower and hold freed memory for a while, so the bounds grow with them.
#if defined(__SANITIZE_ADDRESS__)
#define VELARION_FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELARION_FUZZ_SANITIZED 1
#endif
#endif
#ifdef VELARION_FUZZ_SANITIZED
inline constexpr double sanitizerSlowdown = 8;
inline constexpr long sanitizerMemory = 2;
#else
inline constexpr double sanitizerSlowdown = 1;
inline constexpr long sanitizerMemory = 1;
#endif
#ifdef NDEBUG
inline constexpr double debugSlowdown = 1;
#else
inline constexpr double debugSlowdown = 3;
#endif
inline constexpr double maxSecondsPerInput = 2 * sanitizerSlowdown * debugSlowdown;  // processor time
inline constexpr long maxBytesPerInput = sanitizerMemory * 1024L * 1024 * 1024;     // resident memory growth

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input up to its first line feed, and the rest.
inline std::pair<QByteArray, QByteArray> firstLineAndRest(const QByteArray &input)
{
    const qsizetype lf = input.indexOf('\n');
    if (lf < 0)
        return {input, QByteArray()};
    return {input.left(lf), input.mid(lf + 1)};
}

// Runs a reader on the input; a VelarionError is its refusal and ends the run quietly. A run
// over the time bound is a finding.
template <typename Reader>
int run(Reader reader)
{
    const std::clock_t start = std::clock();
    try {
        reader();
    } catch (const VelarionError &) {
    }
    const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    if (seconds > maxSecondsPerInput) {
        std::fprintf(stderr, "reading the input took %.1f s of processor time, over the bound of %.0f s\n", seconds,
                     maxSecondsPerInput);
        std::abort();
    }
    return 0;
}

// A property the reader must keep; a broken one is a finding.
inline void check(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace fuzz
