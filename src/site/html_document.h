#pragma once
// A page parsed once with gumbo, read the way the old reader did: the body's elements in
// document order, upper-case tag names, attributes that tell absent from empty, innerText as
// rendered text and innerHTML in the reader's serialization (upper-case tags, unquoted values
// where possible, CR LF before block-level elements, so each cell of a row starts a line).

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

struct GumboInternalNode;
class RenderBudget;

// innerText, innerHTML and value cost the nodes they walk and the markup those nodes were
// written with, and an element's forms cover all its descendants: read for each of a hundred
// nested elements, they would cost the page's size a hundred times. So one document allows a
// few times its own size for all of them together; a reading past that throws VelarionError
// (Failure::malformedPage), and the reader refuses the page.
class HtmlElement {
public:
    HtmlElement(const GumboInternalNode *node, RenderBudget *budget) : node(node), budget(budget) {}
    QString tagName() const;    // "DIV", "TD", ...
    QString className() const;  // the class attribute's text, empty when absent
    std::optional<QString> attribute(const QString &name) const;  // case-insensitive name
    QString innerText() const;
    QString innerHTML() const;
    QString src() const;
    QString value() const;

private:
    const GumboInternalNode *node;
    RenderBudget *budget;
};

class HtmlDocument {
public:
    explicit HtmlDocument(const QString &page);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument &) = delete;
    HtmlDocument &operator=(const HtmlDocument &) = delete;

    // Every element inside the body, in document order (an element before its descendants).
    const std::vector<HtmlElement> &all() const { return elements; }

    // Pages larger than this are refused; so are pages whose markup would cost the parser more
    // than about a second (see MarkupBounds), and elements nested deeper than 512 levels become
    // siblings at that depth.
    static constexpr qsizetype maxPageBytes = 16 * 1024 * 1024;

    // What the rendered forms of this document's elements may cost in all, and have cost so far.
    quint64 renderBudget() const;
    quint64 renderSpent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    std::vector<HtmlElement> elements;
};

// A rendered text's lines, split at CR LF, CR or LF.
QStringList splitLines(const QString &text);

// Hands back to the system the memory kept from large pages for the next one (a page of
// thousands of men leaves megabytes): for when no page is expected soon, such as after a men
// search. Done on a worker; it takes no lock another thread's allocations wait for.
void releaseKeptPageMemory();
