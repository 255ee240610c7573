#pragma once
// The bound on the work a page's markup may cost the HTML parser.
//
// gumbo's tree builder walks its stack of open elements, and its list of formatting elements,
// for nearly every tag: its time grows with the page's nesting depth times its length, and a
// page of 100,000 nested elements took a minute. Before gumbo sees a page, the markup is
// scanned with a rough model of the tree builder that errs towards more open elements than
// gumbo has. A start tag past maxDepth first closes the innermost element, so deeper elements
// become siblings at that depth (browsers stop nesting at the same depth); a page whose
// estimated parser work still exceeds maxWork is refused. Pages within the bounds reach gumbo
// unchanged, byte for byte.

#include <QByteArray>
#include <QtGlobal>
#include <cstddef>
#include <gumbo.h>
#include <optional>

class MarkupBounds {
public:
    static constexpr size_t maxDepth = 512;
    // Work is counted in steps of gumbo's walks (a few nanoseconds each); creating a node costs
    // about a microsecond. The budget is about a second of gumbo's time, some seven times what a
    // page of 4,000 men takes.
    static constexpr quint64 maxWork = 150'000'000;
    static constexpr quint64 nodeCost = 200;

    // The markup to parse (UTF-8): nothing when the page goes to gumbo as it is, otherwise the
    // page with an end tag before each start tag that would nest past maxDepth. Throws
    // VelarionError when the page's estimated work exceeds maxWork.
    static std::optional<QByteArray> bounded(const QByteArray &page);
};

// Kinds of elements the tree builder treats apart, which the page reader's forms follow too.
bool isVoidElement(GumboTag tag);  // no content and no end tag: <br>, <img>, ...
bool isTablePart(GumboTag tag);    // a table's own structure, where text is moved out
