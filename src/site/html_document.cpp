#include "html_document.h"

#include "core/errors.h"

#include <gumbo.h>

#include <QStringList>

#include <cctype>
#include <cstdlib>
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// gumbo's memory comes from a region freed as a whole with the document: no recursive
// destroy (deep hostile nesting would exhaust the stack) and no per-block bookkeeping.
class Arena {
public:
    Arena() = default;
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;
    ~Arena()
    {
        for (void *p : blocks)
            std::free(p);
    }

    void *allocate(size_t size)
    {
        size = (std::max<size_t>(size, 1) + alignment - 1) & ~(alignment - 1);
        if (size > chunkSize / 4)
            return newBlock(size);  // large pieces get a block of their own
        if (used + size > chunkSize) {
            current = static_cast<char *>(newBlock(chunkSize));
            used = 0;
        }
        void *p = current + used;
        used += size;
        return p;
    }

private:
    static constexpr size_t alignment = alignof(std::max_align_t);
    static constexpr size_t chunkSize = 64 * 1024;

    void *newBlock(size_t size)
    {
        void *p = std::malloc(size);
        if (!p)
            std::abort();  // gumbo cannot recover from a failed allocation
        blocks.push_back(p);
        return p;
    }

    std::vector<void *> blocks;
    char *current = nullptr;
    size_t used = chunkSize;
};

void *arenaAllocate(void *userdata, size_t size)
{
    return static_cast<Arena *>(userdata)->allocate(size);
}

void arenaFree(void *, void *)
{
    // Freed with the whole region.
}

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

bool isTablePart(GumboTag tag)
{
    return tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT
        || tag == GUMBO_TAG_TR || tag == GUMBO_TAG_COLGROUP;
}

bool isVoid(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME: case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_ISINDEX: case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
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

QString serializeChildren(const GumboNode *root)
{
    QString out;
    auto enter = [&out](const GumboNode *n) {
        switch (n->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            if (isBlockLevel(n->v.element.tag))
                out += QStringLiteral("\r\n");
            writeStartTag(n, out);
            return !isVoid(n->v.element.tag);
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

QString renderedText(const GumboNode *root)
{
    TextBuilder text;
    int keepSpacesDepth = 0;
    auto enter = [&](const GumboNode *n) {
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

QString rawTextContent(const GumboNode *root)
{
    QString out;
    walk(
        root,
        [&out](const GumboNode *n) {
            if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA)
                out += textOf(n);
            return isElement(n);
        },
        [](const GumboNode *) {});
    return out;
}


// ---- Bounding the parser's work ----

// gumbo's tree builder walks its stack of open elements, and its list of formatting elements,
// for nearly every tag: its time grows with the page's nesting depth times its length, and a
// page of 100,000 nested elements took a minute. Before gumbo sees a page, the markup is
// scanned with a rough model of the tree builder that errs towards more open elements than
// gumbo has. A start tag past maxDepth first closes the innermost element, so deeper elements
// become siblings at that depth (browsers stop nesting at the same depth); a page whose
// estimated parser work still exceeds maxWork is refused. Pages within the bounds reach gumbo
// unchanged.
class MarkupBounds {
public:
    static constexpr size_t maxDepth = 512;
    // Work is counted in steps of gumbo's walks (a few nanoseconds each); creating a node costs
    // about a microsecond. The budget is about a second of gumbo's time, some seven times what a
    // page of 4,000 men takes.
    static constexpr quint64 maxWork = 150'000'000;
    static constexpr quint64 nodeCost = 200;

    explicit MarkupBounds(const QByteArray &page) : in(page.constData(), size_t(page.size())) {}

    // The markup to parse: nothing when the page can go to gumbo as it is.
    std::optional<QByteArray> bounded()
    {
        size_t pos = 0;
        while (pos < in.size()) {
            const size_t lt = in.find('<', pos);
            if (lt == std::string_view::npos) {
                text(in.size() - pos);
                break;
            }
            if (lt > pos)
                text(lt - pos);
            pos = token(lt);
        }
        if (!changed)
            return std::nullopt;
        out.append(in.data() + copied, qsizetype(in.size() - copied));
        return out;
    }

private:
    struct Open {
        GumboTag tag;
        std::string_view name;
        bool foreign;  // inside svg or math, where HTML's rules do not apply
    };
    struct Formatting {
        GumboTag tag;
        std::string_view attributes;  // as written
    };
    enum class Scope { Default, Button, ListItem, Table };

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
    static bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    static bool sameName(std::string_view a, std::string_view b)
    {
        return a.size() == b.size()
            && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(uchar(x)) == std::tolower(uchar(y)); });
    }

    static bool isSpecial(GumboTag t)
    {
        switch (t) {
        case GUMBO_TAG_ADDRESS: case GUMBO_TAG_APPLET: case GUMBO_TAG_AREA: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_BODY:
        case GUMBO_TAG_BR: case GUMBO_TAG_BUTTON: case GUMBO_TAG_CAPTION: case GUMBO_TAG_CENTER: case GUMBO_TAG_COL:
        case GUMBO_TAG_COLGROUP: case GUMBO_TAG_DD: case GUMBO_TAG_DETAILS: case GUMBO_TAG_DIR: case GUMBO_TAG_DIV:
        case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_EMBED: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER: case GUMBO_TAG_FORM: case GUMBO_TAG_FRAME: case GUMBO_TAG_FRAMESET:
        case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
        case GUMBO_TAG_HEAD: case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP: case GUMBO_TAG_HR: case GUMBO_TAG_HTML:
        case GUMBO_TAG_IFRAME: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_ISINDEX: case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_LI: case GUMBO_TAG_LINK: case GUMBO_TAG_LISTING: case GUMBO_TAG_MAIN: case GUMBO_TAG_MARQUEE:
        case GUMBO_TAG_MENU: case GUMBO_TAG_MENUITEM: case GUMBO_TAG_META: case GUMBO_TAG_NAV: case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_OBJECT: case GUMBO_TAG_OL: case GUMBO_TAG_P:
        case GUMBO_TAG_PARAM: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_PRE: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_SECTION:
        case GUMBO_TAG_SELECT: case GUMBO_TAG_SOURCE: case GUMBO_TAG_STYLE: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TBODY: case GUMBO_TAG_TD: case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TH: case GUMBO_TAG_THEAD: case GUMBO_TAG_TITLE: case GUMBO_TAG_TR: case GUMBO_TAG_TRACK:
        case GUMBO_TAG_UL: case GUMBO_TAG_WBR: case GUMBO_TAG_XMP:
            return true;
        default:
            return false;
        }
    }

    static bool isFormatting(GumboTag t)
    {
        switch (t) {
        case GUMBO_TAG_A: case GUMBO_TAG_B: case GUMBO_TAG_BIG: case GUMBO_TAG_CODE: case GUMBO_TAG_EM: case GUMBO_TAG_FONT:
        case GUMBO_TAG_I: case GUMBO_TAG_NOBR: case GUMBO_TAG_S: case GUMBO_TAG_SMALL: case GUMBO_TAG_STRIKE:
        case GUMBO_TAG_STRONG: case GUMBO_TAG_TT: case GUMBO_TAG_U:
            return true;
        default:
            return false;
        }
    }

    // Elements after which the list of formatting elements starts afresh.
    static bool isMarker(GumboTag t)
    {
        return t == GUMBO_TAG_APPLET || t == GUMBO_TAG_CAPTION || t == GUMBO_TAG_MARQUEE || t == GUMBO_TAG_OBJECT
            || t == GUMBO_TAG_TD || t == GUMBO_TAG_TH || t == GUMBO_TAG_TEMPLATE;
    }

    // Start tags that close an open P.
    static bool closesP(GumboTag t)
    {
        switch (t) {
        case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_CENTER: case GUMBO_TAG_DETAILS: case GUMBO_TAG_DIR: case GUMBO_TAG_DIV: case GUMBO_TAG_DL:
        case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP: case GUMBO_TAG_MAIN: case GUMBO_TAG_MENU: case GUMBO_TAG_NAV:
        case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_UL:
        case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
        case GUMBO_TAG_PRE: case GUMBO_TAG_LISTING: case GUMBO_TAG_FORM: case GUMBO_TAG_HR: case GUMBO_TAG_XMP:
        case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_LI: case GUMBO_TAG_DD: case GUMBO_TAG_DT:
            return true;
        default:
            return false;
        }
    }

    static bool isHeading(GumboTag t) { return t >= GUMBO_TAG_H1 && t <= GUMBO_TAG_H6; }

    bool bounds(const Open &e, Scope scope) const
    {
        const GumboTag t = e.tag;
        if (t == GUMBO_TAG_HTML || t == GUMBO_TAG_TABLE || t == GUMBO_TAG_TEMPLATE)
            return true;
        if (scope == Scope::Table)
            return false;
        if (e.foreign || t == GUMBO_TAG_TD || t == GUMBO_TAG_TH || t == GUMBO_TAG_CAPTION || t == GUMBO_TAG_MARQUEE
            || t == GUMBO_TAG_OBJECT || t == GUMBO_TAG_APPLET)
            return true;
        return (scope == Scope::Button && t == GUMBO_TAG_BUTTON)
            || (scope == Scope::ListItem && (t == GUMBO_TAG_OL || t == GUMBO_TAG_UL));
    }

    static bool matches(const Open &e, GumboTag tag, std::string_view name)
    {
        return e.tag == tag && (tag != GUMBO_TAG_UNKNOWN || sameName(e.name, name));
    }

    // Index of the innermost open element tag within scope, or -1.
    long inScope(GumboTag tag, Scope scope) const
    {
        for (long i = long(open.size()) - 1; i >= 0; --i) {
            if (open[size_t(i)].tag == tag)
                return i;
            if (bounds(open[size_t(i)], scope))
                return -1;
        }
        return -1;
    }

    void charge(quint64 amount)
    {
        work += amount;
        if (work > maxWork)
            throw VelarionError(QStringLiteral("the page's markup is too large or nested too deeply to read"));
    }

    // Every token costs gumbo a node and a walk of its formatting list, a tag about one walk of
    // its stack too; formatting elements closed meanwhile are recreated before it.
    void chargeToken(bool walksStack = true)
    {
        const size_t listed = formattingCount();
        charge(nodeCost + (walksStack ? open.size() : 0) + listed + nodeCost * (listed - std::min(listed, formattingOpen)));
    }

    size_t formattingCount() const
    {
        size_t n = 0;
        for (const auto &level : formatting)
            n += level.size();
        return n;
    }

    // Text walks gumbo's stack only to check its formatting elements or, where it stands in a
    // table, to find the table to put it before: deep nesting laid out on lines of its own costs
    // no more than its tags.
    void text(size_t length)
    {
        const bool formatted = formattingCount() > 0;
        chargeToken(formatted || inTablePart());
        // With formatting elements in the list, gumbo looks each character's place up in its stack.
        if (formatted)
            charge(length * open.size() / 4);
    }

    bool inTablePart() const
    {
        return !open.empty() && !open.back().foreign && isTablePart(open.back().tag);
    }

    void pop()
    {
        const Open &e = open.back();
        if (!e.foreign && isMarker(e.tag) && formatting.size() > 1)
            formatting.pop_back();
        if (!e.foreign && isFormatting(e.tag))
            --formattingOpen;
        open.pop_back();
    }

    void popThrough(long index)
    {
        while (index >= 0 && long(open.size()) > index)
            pop();
    }

    void dropFormatting(GumboTag tag)
    {
        auto &level = formatting.back();
        for (size_t i = level.size(); i-- > 0;) {
            if (level[i].tag == tag) {
                level.erase(level.begin() + long(i));
                return;
            }
        }
    }

    void addFormatting(GumboTag tag, std::string_view attributes)
    {
        // As gumbo does, a fourth identical entry replaces the earliest.
        auto &level = formatting.back();
        size_t same = 0;
        size_t earliest = 0;
        for (size_t i = level.size(); i-- > 0;) {
            if (level[i].tag != tag)
                continue;
            charge(10 + attributes.size() / 16);  // gumbo compares the attributes one by one
            if (level[i].attributes == attributes) {
                ++same;
                earliest = i;
            }
        }
        if (same >= 3)
            level.erase(level.begin() + long(earliest));
        level.push_back({tag, attributes});
    }

    void endTag(GumboTag tag, std::string_view name)
    {
        if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_BR)
            return;
        if (tag == GUMBO_TAG_FORM) {
            const long i = inScope(tag, Scope::Default);
            if (i >= 0 && size_t(i) + 1 == open.size())
                pop();
            return;
        }
        switch (tag) {
        case GUMBO_TAG_TD: case GUMBO_TAG_TH: case GUMBO_TAG_TR: case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT: case GUMBO_TAG_TABLE: case GUMBO_TAG_CAPTION:
            popThrough(inScope(tag, Scope::Table));
            return;
        case GUMBO_TAG_P:
            popThrough(inScope(tag, Scope::Button));
            return;
        case GUMBO_TAG_LI:
            popThrough(inScope(tag, Scope::ListItem));
            return;
        default:
            break;
        }
        if (isSpecial(tag)) {
            popThrough(inScope(tag, Scope::Default));
            return;
        }
        // Any other end tag closes the innermost element of its name, unless a special element is
        // in the way; a formatting element's entry goes too, unless such an element keeps it.
        long found = -1;
        bool blocked = false;
        for (long i = long(open.size()) - 1; i >= 0 && found < 0; --i) {
            const Open &e = open[size_t(i)];
            if (matches(e, tag, name))
                found = i;
            else if (e.foreign || isSpecial(e.tag))
                blocked = true;
            if (blocked && !isFormatting(tag))
                break;
        }
        if (found >= 0 && !blocked)
            popThrough(found);
        if (isFormatting(tag) && (found < 0 || !blocked))
            dropFormatting(tag);
    }

    // The end tags gumbo implies for a start tag, where the model is sure of them.
    void impliedEndTags(GumboTag tag)
    {
        if (tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) {
            for (long i = long(open.size()) - 1; i >= 0; --i) {
                const GumboTag t = open[size_t(i)].tag;
                if (t == tag || (tag != GUMBO_TAG_LI && (t == GUMBO_TAG_DD || t == GUMBO_TAG_DT))) {
                    popThrough(i);
                    break;
                }
                if (open[size_t(i)].foreign
                    || (isSpecial(t) && t != GUMBO_TAG_ADDRESS && t != GUMBO_TAG_DIV && t != GUMBO_TAG_P))
                    break;
            }
        }
        if (closesP(tag))
            popThrough(inScope(GUMBO_TAG_P, Scope::Button));
        if (isHeading(tag) && !open.empty() && isHeading(open.back().tag))
            pop();
        if ((tag == GUMBO_TAG_OPTION || tag == GUMBO_TAG_OPTGROUP) && !open.empty() && open.back().tag == GUMBO_TAG_OPTION)
            pop();
        if (tag == GUMBO_TAG_TR)
            popThrough(inScope(GUMBO_TAG_TR, Scope::Table));
        if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
            const long cell = std::max(inScope(GUMBO_TAG_TD, Scope::Table), inScope(GUMBO_TAG_TH, Scope::Table));
            if (cell > inScope(GUMBO_TAG_TR, Scope::Table))
                popThrough(cell);
        }
        if (tag == GUMBO_TAG_A && !open.empty() && open.back().tag == GUMBO_TAG_A) {
            pop();
            dropFormatting(GUMBO_TAG_A);
        }
    }

    // Closes the innermost element in the markup itself, before the start tag at position at.
    void closeInnermost(size_t at)
    {
        out.append(in.data() + copied, qsizetype(at - copied));
        out.append("</");
        out.append(open.back().name.data(), qsizetype(open.back().name.size()));
        out.append('>');
        copied = at;
        changed = true;
        endTag(open.back().tag, open.back().name);
        if (open.size() >= maxDepth)
            pop();  // an end tag the model does not honour
    }

    bool inside(GumboTag tag) const
    {
        return std::any_of(open.begin(), open.end(), [tag](const Open &e) { return e.tag == tag; });
    }

    // Where the text of an element whose content is not markup ends.
    size_t rawTextEnd(size_t from, std::string_view name) const
    {
        for (size_t at = in.find("</", from); at != std::string_view::npos; at = in.find("</", at + 2)) {
            const size_t after = at + 2 + name.size();
            if (after <= in.size() && sameName(in.substr(at + 2, name.size()), name)
                && (after == in.size() || isSpace(in[after]) || in[after] == '/' || in[after] == '>'))
                return at;
        }
        return in.size();
    }

    size_t rawText(GumboTag tag, std::string_view name, size_t from) const
    {
        switch (tag) {
        case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME: case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_TITLE: case GUMBO_TAG_PLAINTEXT:
            break;
        default:
            return from;
        }
        if (!open.empty() && open.back().foreign)
            return from;
        // In a select or a frameset these start tags are ignored, and their content is markup.
        if (tag != GUMBO_TAG_SCRIPT && (inside(GUMBO_TAG_SELECT) || inside(GUMBO_TAG_FRAMESET)))
            return from;
        return tag == GUMBO_TAG_PLAINTEXT ? in.size() : rawTextEnd(from, name);
    }

    void startTag(size_t at, GumboTag tag, std::string_view name, std::string_view attributes, bool selfClosing)
    {
        const bool foreign = !open.empty() && open.back().foreign;
        if (!foreign)
            impliedEndTags(tag);
        const bool pushes = foreign ? !selfClosing : !ignoredStartTag(tag);
        if (!pushes)
            return;
        if (open.size() >= maxDepth)
            closeInnermost(at);
        open.push_back({tag, name, foreign || tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH});
        if (foreign)
            return;
        if (isMarker(tag))
            formatting.emplace_back();
        if (isFormatting(tag)) {
            ++formattingOpen;
            addFormatting(tag, attributes);
        }
    }

    // Start tags that open no element in gumbo's tree (voids, or ignored where they stand).
    bool ignoredStartTag(GumboTag tag) const
    {
        switch (tag) {
        case GUMBO_TAG_IMAGE: case GUMBO_TAG_HTML: case GUMBO_TAG_HEAD: case GUMBO_TAG_BODY:
            return true;
        case GUMBO_TAG_CAPTION: case GUMBO_TAG_COLGROUP: case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT: case GUMBO_TAG_TR: case GUMBO_TAG_TD: case GUMBO_TAG_TH:
            return !inside(GUMBO_TAG_TABLE) && !inside(GUMBO_TAG_TEMPLATE);
        case GUMBO_TAG_FORM:
            return inside(GUMBO_TAG_FORM);
        default:
            return isVoid(tag);
        }
    }

    // The token at the '<' at position lt; returns the position after it.
    size_t token(size_t lt)
    {
        chargeToken();
        const std::string_view rest = in.substr(lt);
        if (rest.substr(0, 4) == "<!--") {
            if (rest.substr(4, 1) == ">")
                return lt + 5;
            if (rest.substr(4, 2) == "->")
                return lt + 6;
            for (size_t d = in.find("--", lt + 4); d != std::string_view::npos; d = in.find("--", d + 1)) {
                if (in.substr(d + 2, 1) == ">")
                    return d + 3;
                if (in.substr(d + 2, 2) == "!>")
                    return d + 4;
            }
            return in.size();
        }
        const char next = rest.size() > 1 ? rest[1] : '\0';
        const bool end = next == '/' && rest.size() > 2 && isAlpha(rest[2]);
        if (!end && !isAlpha(next)) {
            if (next == '!' || next == '?' || next == '/') {
                const size_t gt = in.find('>', lt + 1);
                return gt == std::string_view::npos ? in.size() : gt + 1;
            }
            return lt + 1;  // a '<' in text
        }
        size_t p = lt + (end ? 2 : 1);
        const size_t nameStart = p;
        while (p < in.size() && !isSpace(in[p]) && in[p] != '/' && in[p] != '>')
            ++p;
        const std::string_view name = in.substr(nameStart, p - nameStart);
        const size_t attributesStart = p;
        size_t attributes = 0;
        bool selfClosing = false;
        for (;;) {
            while (p < in.size() && isSpace(in[p]))
                ++p;
            if (p >= in.size())
                return in.size();  // a tag cut short by the end of the page is dropped
            if (in[p] == '>')
                break;
            if (in[p] == '/') {
                ++p;
                selfClosing = p < in.size() && in[p] == '>';
                continue;
            }
            selfClosing = false;
            ++attributes;
            ++p;
            while (p < in.size() && !isSpace(in[p]) && in[p] != '/' && in[p] != '>' && in[p] != '=')
                ++p;
            while (p < in.size() && isSpace(in[p]))
                ++p;
            if (p >= in.size() || in[p] != '=')
                continue;
            ++p;
            while (p < in.size() && isSpace(in[p]))
                ++p;
            if (p < in.size() && (in[p] == '"' || in[p] == '\'')) {
                const size_t close = in.find(in[p], p + 1);
                if (close == std::string_view::npos)
                    return in.size();
                p = close + 1;
            } else {
                while (p < in.size() && !isSpace(in[p]) && in[p] != '>')
                    ++p;
            }
        }
        // gumbo checks each attribute's name against those before it.
        charge(quint64(attributes) * attributes / 2);
        const size_t after = p + 1;
        const GumboTag tag = tagOf(name);
        if (end) {
            endTag(tag, name);
            return after;
        }
        startTag(lt, tag, name, in.substr(attributesStart, p - attributesStart), selfClosing);
        return rawText(tag, name, after);
    }

    static GumboTag tagOf(std::string_view name)
    {
        char lower[16];
        if (name.size() > sizeof lower)
            return GUMBO_TAG_UNKNOWN;
        for (size_t i = 0; i < name.size(); ++i)
            lower[i] = char(std::tolower(uchar(name[i])));
        return gumbo_tagn_enum(lower, unsigned(name.size()));
    }

    std::string_view in;
    QByteArray out;
    size_t copied = 0;
    bool changed = false;
    quint64 work = 0;
    std::vector<Open> open;
    size_t formattingOpen = 0;  // formatting elements on the stack
    std::vector<std::vector<Formatting>> formatting{1};
};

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
        return withCrLf(rawTextContent(node));
    return renderedText(node);
}

QString HtmlElement::innerHTML() const
{
    return serializeChildren(node);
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
        return rawTextContent(node);
    if (tag == GUMBO_TAG_OPTION && !given)
        return renderedText(node);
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
    if (std::optional<QByteArray> bounded = MarkupBounds(impl->utf8).bounded())
        impl->utf8 = std::move(*bounded);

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
            elements.emplace_back(n);
            return true;
        },
        [](const GumboNode *) {});
}

// The arena releases the whole tree; gumbo's own destroy is never called.
HtmlDocument::~HtmlDocument() = default;
