#include "html_document.h"

#include "core/errors.h"
#include "markup_bounds.h"

#include <gumbo.h>

#include <QRegularExpression>
#include <QStringList>
#include <QThreadPool>

#include <cctype>
#include <cstdlib>
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

// Under AddressSanitizer every chunk is freed with its page, so that a late read of a page's
// tree is caught.
#if defined(__SANITIZE_ADDRESS__)
#define VELARION_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELARION_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// The chunks of large pages read so far, kept for the next: fresh memory from the system costs a
// page fault for every 4 KB touched, which on a page of thousands of men took a quarter of the
// parse. One cache for every worker, so that what it holds is bounded whichever reads the pages.
class ChunkCache {
public:
    static constexpr size_t chunkSize = 256 * 1024;  // above the size the C library maps apart
    static constexpr size_t kept = 64;               // 16 MB

    void *take()
    {
        {
            const std::lock_guard lock(mutex);
            if (!chunks.empty()) {
                void *p = chunks.back();
                chunks.pop_back();
                return p;
            }
        }
        return std::malloc(chunkSize);
    }
    void give(void *p)
    {
#ifndef VELARION_ADDRESS_SANITIZER
        {
            const std::lock_guard lock(mutex);
            if (chunks.size() < kept) {
                chunks.push_back(p);
                return;
            }
        }
#endif
        std::free(p);
    }
    void releaseAll()
    {
        std::vector<void *> released;
        {
            const std::lock_guard lock(mutex);
            released.swap(chunks);
        }
        for (void *p : released)
            std::free(p);  // mapped apart: unmapped without the heap's lock
    }

private:
    std::mutex mutex;
    std::vector<void *> chunks;
};

// Never destroyed: a worker may still read a page while the program exits.
ChunkCache &chunkCache = *new ChunkCache;

// gumbo's memory for one page, freed as a whole with the document: no recursive destroy (deep
// hostile nesting would exhaust the stack) and no per-block bookkeeping. A small page fits the
// first chunk, which the heap hands out again for the next page. A large page's further chunks
// are mapped apart from the heap (mapLargeBlocksApart), so they never stay in the heap of
// whichever worker read the page; a bounded number of them is kept for the next page.
class Arena {
public:
    Arena() = default;
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;
    ~Arena()
    {
        for (void *p : blocks)
            std::free(p);
        for (void *p : laterChunks)
            chunkCache.give(p);
    }

    void *allocate(size_t size)
    {
        size = (std::max<size_t>(size, 1) + alignment - 1) & ~(alignment - 1);
        if (size > firstChunkSize / 4)
            return keep(std::malloc(size));  // large pieces get a block of their own
        if (used + size > chunkSize) {
            if (current) {
                current = static_cast<char *>(checked(chunkCache.take()));
                laterChunks.push_back(current);
                chunkSize = ChunkCache::chunkSize;
            } else {
                current = static_cast<char *>(keep(std::malloc(firstChunkSize)));
                chunkSize = firstChunkSize;
            }
            used = 0;
        }
        void *p = current + used;
        used += size;
        return p;
    }

private:
    static constexpr size_t alignment = alignof(std::max_align_t);
    static constexpr size_t firstChunkSize = 64 * 1024;

    static void *checked(void *p)
    {
        if (!p)
            std::abort();  // gumbo cannot recover from a failed allocation
        return p;
    }
    void *keep(void *p)
    {
        blocks.push_back(checked(p));
        return p;
    }

    std::vector<void *> blocks;       // freed with the page
    std::vector<void *> laterChunks;  // back to the cache
    char *current = nullptr;
    size_t chunkSize = 0;
    size_t used = 0;
};

void *arenaAllocate(void *userdata, size_t size)
{
    return static_cast<Arena *>(userdata)->allocate(size);
}

void arenaFree(void *, void *)
{
    // Freed with the whole region.
}

} // namespace

class RenderBudget {
public:
    explicit RenderBudget(quint64 units) : budget(units) {}

    void spend(quint64 units)
    {
        spent += units;
        if (spent > budget)
            throw VelarionError(QStringLiteral("the page's elements are nested too deeply to read"),
                                Failure::malformedPage);
    }

    quint64 total() const { return budget; }
    quint64 used() const { return spent; }

private:
    quint64 budget;
    quint64 spent = 0;
};

namespace {

bool isElement(const GumboNode *n)
{
    return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

const GumboVector *childrenOf(const GumboNode *n)
{
    if (isElement(n))
        return &n->v.element.children;
    if (n->type == GUMBO_NODE_DOCUMENT)
        return &n->v.document.children;
    return nullptr;
}

const GumboNode *child(const GumboVector *children, unsigned i)
{
    return static_cast<const GumboNode *>(children->data[i]);
}

GumboTag tagOf(const GumboNode *n)
{
    return isElement(n) ? n->v.element.tag : GUMBO_TAG_UNKNOWN;
}

// The length of the node's own markup as the page wrote it: the start tag of an element (none
// for one the parser implied), the text of a text node.
size_t sourceLength(const GumboNode *n)
{
    if (isElement(n))
        return n->v.element.original_tag.length;
    if (n->type == GUMBO_NODE_DOCUMENT)
        return 0;
    return n->v.text.original_text.length;
}

// Charges the budget for walking a node while building a rendered form: what the form makes of
// the node is at most a few characters for each character of its markup, and a few for the node.
void charge(RenderBudget &budget, const GumboNode *n)
{
    budget.spend(1 + sourceLength(n));
}

// Visits the descendants of root in document order without recursion. enter(node) returns
// whether to go into the node's children; leave(node) runs after them (only for nodes entered).
template <typename Enter, typename Leave>
void walk(const GumboNode *root, const Enter &enter, const Leave &leave)
{
    struct Frame {
        const GumboNode *node;
        unsigned next;
    };
    std::vector<Frame> stack{{root, 0}};
    while (!stack.empty()) {
        Frame &top = stack.back();
        const GumboVector *children = childrenOf(top.node);
        if (!children || top.next >= children->length) {
            const GumboNode *done = top.node;
            stack.pop_back();
            if (done != root)
                leave(done);
            continue;
        }
        const GumboNode *n = child(children, top.next++);
        if (enter(n))
            stack.push_back({n, 0});
    }
}

// gumbo turns the C1 control characters U+0080..U+009F into U+FFFD; the old reader kept them,
// and UTF-8 text inside a windows-1251 page depends on it (the letter И arrives as U+0420 U+0098).
// They travel through the parser as private-use characters and come back on the way out.
constexpr char16_t c1First = 0x0080;
constexpr char16_t c1Last = 0x009F;
constexpr char16_t c1Shift = 0xE000;

bool isC1(QChar c)
{
    return c.unicode() >= c1First && c.unicode() <= c1Last;
}

QString shieldC1(QString text)
{
    if (std::none_of(text.cbegin(), text.cend(), isC1))
        return text;  // no copy of the page
    for (QChar &c : text) {
        if (isC1(c))
            c = QChar(char16_t(c.unicode() + c1Shift));
    }
    return text;
}

QString fromParser(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() >= c1First + c1Shift && c.unicode() <= c1Last + c1Shift)
            c = QChar(char16_t(c.unicode() - c1Shift));
    }
    return text;
}

QString fromPiece(const char *data, size_t length)
{
    return fromParser(QString::fromUtf8(data, qsizetype(length)));
}

// The upper-case names of the tags gumbo knows, made once: reading a page asks for thousands.
// They refer to static text, so copies of them share it without counting references.
const std::vector<QString> &knownTagNames()
{
    static const std::vector<std::u16string> text = [] {
        std::vector<std::u16string> all;
        for (int t = 0; t < GUMBO_TAG_LAST; ++t) {
            const QString name = QString::fromLatin1(gumbo_normalized_tagname(GumboTag(t))).toUpper();
            all.emplace_back(reinterpret_cast<const char16_t *>(name.utf16()), size_t(name.size()));
        }
        return all;
    }();
    static const std::vector<QString> names = [] {
        std::vector<QString> all;
        for (const std::u16string &name : text)
            all.push_back(QString::fromRawData(reinterpret_cast<const QChar *>(name.data()), qsizetype(name.size())));
        return all;
    }();
    return names;
}

QString tagNameOf(const GumboNode *n)
{
    const GumboElement &el = n->v.element;
    if (el.tag != GUMBO_TAG_UNKNOWN && el.tag < GUMBO_TAG_LAST)
        return knownTagNames()[size_t(el.tag)];
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    size_t length = 0;
    while (length < piece.length && !std::isspace(uchar(piece.data[length])) && piece.data[length] != '/')
        ++length;
    return fromPiece(piece.data, length).toUpper();
}

// Elements that start a line of their own, in the serialization and in the rendered text.
bool isBlockLevel(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY: case GUMBO_TAG_CAPTION: case GUMBO_TAG_CENTER: case GUMBO_TAG_DD:
    case GUMBO_TAG_DIR: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
    case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR: case GUMBO_TAG_LI: case GUMBO_TAG_LISTING: case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU: case GUMBO_TAG_NAV: case GUMBO_TAG_OL: case GUMBO_TAG_OPTION:
    case GUMBO_TAG_P: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_PRE: case GUMBO_TAG_SECTION:
    case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY: case GUMBO_TAG_TD: case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH: case GUMBO_TAG_THEAD: case GUMBO_TAG_TR: case GUMBO_TAG_UL: case GUMBO_TAG_XMP:
        return true;
    default:
        return false;
    }
}

// Elements whose text is written as it stands, without entities.
bool isRawText(GumboTag tag)
{
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_XMP || tag == GUMBO_TAG_IFRAME
        || tag == GUMBO_TAG_NOEMBED || tag == GUMBO_TAG_NOFRAMES || tag == GUMBO_TAG_NOSCRIPT
        || tag == GUMBO_TAG_PLAINTEXT;
}

// Elements whose content is not rendered, so not part of the rendered text.
bool isNotRendered(GumboTag tag)
{
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_NOSCRIPT || tag == GUMBO_TAG_TEMPLATE
        || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_TITLE || tag == GUMBO_TAG_NOFRAMES || tag == GUMBO_TAG_NOEMBED
        || tag == GUMBO_TAG_IFRAME || tag == GUMBO_TAG_OBJECT;
}

bool keepsWhitespace(GumboTag tag)
{
    return tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TEXTAREA || tag == GUMBO_TAG_LISTING || tag == GUMBO_TAG_XMP
        || tag == GUMBO_TAG_PLAINTEXT;
}

bool isHtmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isWhitespaceOnly(const QString &text)
{
    for (QChar c : text) {
        if (!isHtmlSpace(c))
            return false;
    }
    return true;
}

QString textOf(const GumboNode *n)
{
    return fromParser(QString::fromUtf8(n->v.text.text));
}

// Line breaks in text come out as CR LF, the way the old reader kept them.
QString withCrLf(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            out += QStringLiteral("\r\n");
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else if (c == u'\n') {
            out += QStringLiteral("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

// ---- innerHTML ----

QString attributeNameAsWritten(const QString &lowerName)
{
    static const std::pair<const char16_t *, const char16_t *> camel[] = {
        {u"bgcolor", u"bgColor"},         {u"cellspacing", u"cellSpacing"}, {u"cellpadding", u"cellPadding"},
        {u"colspan", u"colSpan"},         {u"rowspan", u"rowSpan"},         {u"valign", u"vAlign"},
        {u"nowrap", u"noWrap"},           {u"maxlength", u"maxLength"},     {u"readonly", u"readOnly"},
        {u"tabindex", u"tabIndex"},       {u"accesskey", u"accessKey"},     {u"usemap", u"useMap"},
        {u"ismap", u"isMap"},             {u"frameborder", u"frameBorder"}, {u"marginwidth", u"marginWidth"},
        {u"marginheight", u"marginHeight"}, {u"bordercolor", u"borderColor"}, {u"datetime", u"dateTime"},
        {u"longdesc", u"longDesc"},       {u"noshade", u"noShade"},         {u"noresize", u"noResize"},
        {u"checked", u"CHECKED"},
    };
    for (const auto &[lower, written] : camel) {
        if (lowerName == QStringView(lower))
            return QString::fromUtf16(written);
    }
    return lowerName;
}

bool isBooleanAttribute(const QString &lowerName)
{
    static const QStringList names = {QStringLiteral("checked"),  QStringLiteral("selected"), QStringLiteral("disabled"),
                                      QStringLiteral("readonly"), QStringLiteral("nowrap"),   QStringLiteral("multiple"),
                                      QStringLiteral("noshade"),  QStringLiteral("ismap"),    QStringLiteral("compact"),
                                      QStringLiteral("defer"),    QStringLiteral("noresize"), QStringLiteral("declare")};
    return names.contains(lowerName);
}

bool needsQuotes(const QString &value)
{
    if (value.isEmpty())
        return true;
    for (QChar c : value) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-'
            || u == u'_' || u == u'.' || u == u'#';
        if (!plain)
            return true;
    }
    return false;
}

QString escapeText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case 0x00A0: out += QStringLiteral("&nbsp;"); break;
        default: out += c;
        }
    }
    return out;
}

QString escapeAttributeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        case 0x00A0: out += QStringLiteral("&nbsp;"); break;
        default: out += c;
        }
    }
    return out;
}

void writeStartTag(const GumboNode *n, QString &out)
{
    out += u'<';
    out += tagNameOf(n);
    const GumboVector &attributes = n->v.element.attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto *a = static_cast<const GumboAttribute *>(attributes.data[i]);
        const QString name = QString::fromUtf8(a->name).toLower();
        const QString value = fromParser(QString::fromUtf8(a->value));
        out += u' ';
        out += attributeNameAsWritten(name);
        if (value.isEmpty() && isBooleanAttribute(name))
            continue;
        out += u'=';
        // A link's address keeps its quotes even where it would not need them.
        if (name == u"href" || needsQuotes(value))
            out += u'"' + escapeAttributeValue(value) + u'"';
        else
            out += escapeAttributeValue(value);
    }
    out += u'>';
}

bool isBlockElement(const GumboNode *n)
{
    return n && isElement(n) && isBlockLevel(n->v.element.tag);
}

const GumboNode *sibling(const GumboNode *n, int offset)
{
    const GumboNode *parent = n->parent;
    const GumboVector *children = parent ? childrenOf(parent) : nullptr;
    if (!children)
        return nullptr;
    const long i = long(n->index_within_parent) + offset;
    if (i < 0 || i >= long(children->length))
        return nullptr;
    return child(children, unsigned(i));
}

// Whitespace the old reader did not keep: between the parts of a table, next to a block-level
// element, and at the start and end of a block-level element's content.
QString keptText(const GumboNode *n)
{
    QString text = textOf(n);
    const GumboNode *parent = n->parent;
    const GumboTag parentTag = parent ? tagOf(parent) : GUMBO_TAG_UNKNOWN;
    if (keepsWhitespace(parentTag) || n->type == GUMBO_NODE_CDATA)
        return text;
    const GumboNode *before = sibling(n, -1);
    const GumboNode *after = sibling(n, 1);
    const bool blockParent = parent && isBlockElement(parent);
    if (isWhitespaceOnly(text)
        && (isTablePart(parentTag) || isBlockElement(before) || isBlockElement(after) || (blockParent && (!before || !after))))
        return {};
    if (blockParent && !before) {
        qsizetype k = 0;
        while (k < text.size() && isHtmlSpace(text[k]))
            ++k;
        text.remove(0, k);
    }
    if (blockParent && !after) {
        qsizetype k = text.size();
        while (k > 0 && isHtmlSpace(text[k - 1]))
            --k;
        text.truncate(k);
    }
    return text;
}

QString serializeChildren(const GumboNode *root, RenderBudget &budget)
{
    QString out;
    auto enter = [&out, &budget](const GumboNode *n) {
        charge(budget, n);
        switch (n->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            if (isBlockLevel(n->v.element.tag))
                out += QStringLiteral("\r\n");
            writeStartTag(n, out);
            return !isVoidElement(n->v.element.tag);
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            const GumboNode *parent = n->parent;
            if (parent && isRawText(tagOf(parent)))
                out += withCrLf(textOf(n));
            else
                out += withCrLf(escapeText(keptText(n)));
            return false;
        }
        case GUMBO_NODE_COMMENT:
            out += QStringLiteral("<!--") + textOf(n) + QStringLiteral("-->");
            return false;
        default:
            return false;
        }
    };
    auto leave = [&out](const GumboNode *n) {
        if (isElement(n))
            out += QStringLiteral("</") + tagNameOf(n) + u'>';
    };
    walk(root, enter, leave);
    return out;
}

// ---- innerText ----

// Builds rendered text: runs of whitespace become one space, no space at the start or end of a
// line, CR LF at <br> and between block-level parts, a tab between the cells of a row.
class TextBuilder {
public:
    void addText(const QString &text, bool keepSpaces)
    {
        for (QChar c : text) {
            if (keepSpaces) {
                if (c == u'\n')
                    lineBreak();
                else if (c != u'\r')
                    addChar(c);
            } else if (isHtmlSpace(c)) {
                spacePending = !atLineStart;
            } else {
                addChar(c);
            }
        }
    }
    void lineBreak()
    {
        flushBreak();
        out += QStringLiteral("\r\n");
        atLineStart = true;
        spacePending = false;
    }
    void blockBoundary()
    {
        if (!atLineStart)
            breakPending = true;
        spacePending = false;
    }
    void cellSeparator()
    {
        if (atLineStart || breakPending)
            return;
        out += u'\t';
        spacePending = false;
    }
    QString text() const { return out; }

private:
    void flushBreak()
    {
        if (breakPending)
            out += QStringLiteral("\r\n");
        breakPending = false;
    }
    void addChar(QChar c)
    {
        if (breakPending) {
            flushBreak();
        } else if (spacePending) {
            out += u' ';
        }
        spacePending = false;
        atLineStart = false;
        out += c;
    }

    QString out;
    bool atLineStart = true;
    bool spacePending = false;
    bool breakPending = false;
};

QString renderedText(const GumboNode *root, RenderBudget &budget)
{
    TextBuilder text;
    int keepSpacesDepth = 0;
    auto enter = [&](const GumboNode *n) {
        charge(budget, n);
        switch (n->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboTag tag = n->v.element.tag;
            if (isNotRendered(tag))
                return false;
            if (tag == GUMBO_TAG_BR) {
                text.lineBreak();
                return false;
            }
            if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
                const GumboNode *before = sibling(n, -1);
                while (before && !isElement(before))
                    before = sibling(before, -1);
                if (before)
                    text.cellSeparator();
            } else if (isBlockLevel(tag)) {
                text.blockBoundary();
            }
            if (keepsWhitespace(tag))
                ++keepSpacesDepth;
            return true;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            text.addText(textOf(n), keepSpacesDepth > 0);
            return false;
        default:
            return false;
        }
    };
    auto leave = [&](const GumboNode *n) {
        const GumboTag tag = n->v.element.tag;
        if (keepsWhitespace(tag))
            --keepSpacesDepth;
        if (isBlockLevel(tag) && tag != GUMBO_TAG_TD && tag != GUMBO_TAG_TH)
            text.blockBoundary();
    };
    walk(root, enter, leave);
    return text.text();
}

QString rawTextContent(const GumboNode *root, RenderBudget &budget)
{
    QString out;
    walk(
        root,
        [&](const GumboNode *n) {
            charge(budget, n);
            if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA)
                out += textOf(n);
            return isElement(n);
        },
        [](const GumboNode *) {});
    return out;
}



} // namespace

// ---- HtmlElement ----

QString HtmlElement::tagName() const
{
    return tagNameOf(node);
}

QString HtmlElement::className() const
{
    return attribute(QStringLiteral("class")).value_or(QString());
}

std::optional<QString> HtmlElement::attribute(const QString &name) const
{
    const GumboVector &attributes = node->v.element.attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto *a = static_cast<const GumboAttribute *>(attributes.data[i]);
        if (QAnyStringView::compare(QUtf8StringView(a->name), name, Qt::CaseInsensitive) == 0)
            return fromParser(QString::fromUtf8(a->value));
    }
    return std::nullopt;
}

QString HtmlElement::innerText() const
{
    const GumboTag tag = node->v.element.tag;
    if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEXTAREA)
        return withCrLf(rawTextContent(node, *budget));
    return renderedText(node, *budget);
}

QString HtmlElement::innerHTML() const
{
    return serializeChildren(node, *budget);
}

QString HtmlElement::src() const
{
    return attribute(QStringLiteral("src")).value_or(QString());
}

QString HtmlElement::value() const
{
    const GumboTag tag = node->v.element.tag;
    const auto given = attribute(QStringLiteral("value"));
    if (tag == GUMBO_TAG_TEXTAREA)
        return rawTextContent(node, *budget);
    if (tag == GUMBO_TAG_OPTION && !given)
        return renderedText(node, *budget);
    if (tag == GUMBO_TAG_INPUT && !given) {
        const QString type = attribute(QStringLiteral("type")).value_or(QString()).toLower();
        if (type == u"checkbox" || type == u"radio")
            return QStringLiteral("on");
    }
    return given.value_or(QString());
}

// ---- HtmlDocument ----

struct HtmlDocument::Impl {
    QByteArray utf8;  // gumbo's tree points into this buffer
    Arena arena;
    GumboOutput *output = nullptr;
    RenderBudget budget{0};
};

HtmlDocument::HtmlDocument(const QString &page) : impl(std::make_unique<Impl>())
{
    if (page.size() > maxPageBytes)
        throw VelarionError(QStringLiteral("the page is too large to read (more than %1 bytes)").arg(maxPageBytes),
                            Failure::tooLarge);
    impl->utf8 = shieldC1(page).toUtf8();
    if (impl->utf8.size() > maxPageBytes)
        throw VelarionError(QStringLiteral("the page is too large to read (%1 bytes)").arg(impl->utf8.size()),
                            Failure::tooLarge);
    if (std::optional<QByteArray> bounded = MarkupBounds::bounded(impl->utf8))
        impl->utf8 = std::move(*bounded);
    // Readers read elements that do not overlap, so their forms together cover the page about
    // once; room for reading each part of it a few times.
    impl->budget = RenderBudget(4 * quint64(impl->utf8.size()) + 1'000'000);

    GumboOptions options = kGumboDefaultOptions;
    options.allocator = arenaAllocate;
    options.deallocator = arenaFree;
    options.userdata = &impl->arena;
    options.max_errors = 0;
    impl->output = gumbo_parse_with_options(&options, impl->utf8.constData(), size_t(impl->utf8.size()));

    const GumboNode *body = nullptr;
    const GumboVector &top = impl->output->root->v.element.children;
    for (unsigned i = 0; i < top.length && !body; ++i) {
        const GumboNode *n = child(&top, i);
        if (isElement(n) && n->v.element.tag == GUMBO_TAG_BODY)
            body = n;
    }
    if (!body)
        return;
    walk(
        body,
        [this](const GumboNode *n) {
            if (!isElement(n))
                return false;
            elements.emplace_back(n, &impl->budget);
            return true;
        },
        [](const GumboNode *) {});
}

// The arena releases the whole tree; gumbo's own destroy is never called.
HtmlDocument::~HtmlDocument() = default;

quint64 HtmlDocument::renderBudget() const
{
    return impl->budget.total();
}

quint64 HtmlDocument::renderSpent() const
{
    return impl->budget.used();
}

QStringList splitLines(const QString &text)
{
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    return text.split(lineEnd);
}

void releaseKeptPageMemory()
{
    QThreadPool::globalInstance()->start([] { chunkCache.releaseAll(); });
}
