// The bound on the parser's work. The input is read twice: as a page, where the scan may close
// elements or refuse the page but never loses a byte of it, and as the choices of a generated
// page within the bounds, which must reach the parser unchanged.

#include "fuzz_support.h"
#include "markup_generator.h"
#include "site/markup_bounds.h"

#include <algorithm>
#include <cctype>

namespace {

// Whether every byte of part appears in whole, in order (the scan only inserts end tags).
bool isSubsequence(const QByteArray &part, const QByteArray &whole)
{
    qsizetype at = 0;
    for (const char c : whole) {
        if (at < part.size() && part[at] == c)
            ++at;
    }
    return at == part.size();
}

// Start tags the page could open: below the depth bound whatever the markup does with them.
qsizetype startTags(const QByteArray &page)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i + 1 < page.size(); ++i)
        n += page[i] == '<' && std::isalpha(static_cast<unsigned char>(page[i + 1]));
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    fuzz::run([&] {
        const std::optional<QByteArray> bounded = MarkupBounds::bounded(input);
        if (startTags(input) <= qsizetype(MarkupBounds::maxDepth))
            fuzz::check(!bounded.has_value());
        if (bounded)
            fuzz::check(bounded->size() > input.size() && isSubsequence(input, *bounded));
    });
    // The input's bytes as the generator's choices; past its end every choice is the first.
    size_t next = 0;
    MarkupGenerator generator([&](unsigned n) {
        unsigned value = 0;
        for (int i = 0; i < 2 && next < size; ++i)
            value = value << 8 | data[next++];
        return n == 0 ? 0u : value % n;
    });
    const QByteArray page = generator.page();
    fuzz::run([&] {
        try {
            fuzz::check(!MarkupBounds::bounded(page).has_value());
        } catch (const VelarionError &) {
            fuzz::check(false);  // a page within the bounds is never refused
        }
    });
    return 0;
}
