#pragma once
// What the fuzz targets share: the input as the program would hold it, and the rule that a
// VelarionError is an expected answer to bad input while anything else escaping is a finding.

#include "core/errors.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fuzz {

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

// Runs a reader on the input; a VelarionError is its refusal and ends the run quietly.
template <typename Reader>
int run(Reader reader)
{
    try {
        reader();
    } catch (const VelarionError &) {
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
