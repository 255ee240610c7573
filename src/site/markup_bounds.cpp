/*
 * Scans a page's markup once, keeping a model of gumbo's stack of open elements and of its list of
 * formatting elements, and adds up an estimate of the work gumbo's tree builder would do on it.
 * Each '<' goes through token(), which updates the model by startTag or endTag and charges the
 * token; the text between tags is charged by text(). When the estimate passes maxWork the scan
 * throws VelarionError. When a start tag would open an element past maxDepth, an end tag for the
 * innermost element is written into a copy of the page just before it, and bounded() hands that
 * copy back.
 */
#include "markup_bounds.h"

#include "core/errors.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

// Elements inside which text is charged with a walk of the stack, as gumbo then looks for the
// table to put the text before.
bool isTablePart(GumboTag tag)
{
    return tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT
        || tag == GUMBO_TAG_TR || tag == GUMBO_TAG_COLGROUP;
}

// Elements with no content and no end tag: their start tags open nothing in the model.
bool isVoidElement(GumboTag tag)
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

namespace {

// One scan of a page with the model of gumbo's tree builder.
class MarkupScan {
public:
    static constexpr size_t maxDepth = MarkupBounds::maxDepth;
    static constexpr quint64 maxWork = MarkupBounds::maxWork;
    static constexpr quint64 nodeCost = MarkupBounds::nodeCost;

    // in only views page's bytes, so the page must outlive the scan, as it does in
    // MarkupBounds::bounded, where the scan is a temporary.
    explicit MarkupScan(const QByteArray &page) : in(page.constData(), size_t(page.size())) {}

    // The markup to parse: nothing when the page can go to gumbo as it is.
    std::optional<QByteArray> bounded()
    {
        // Splits the page at each '<': the text before it is charged, and token() says where to go
        // on, past the tag or past the raw text of a script or similar element.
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
        // No end tag was written, so out is still empty.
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

    // html, table and template end every search; Table scope stops only there, while the others
    // also stop at td, th, caption, marquee, object, applet and any svg or math element or its
    // content; Button adds button, ListItem adds ol and ul.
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

    // Unknown tags all share GUMBO_TAG_UNKNOWN, so they are told apart by the name as written.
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

    // work only grows during a scan; the first charge that takes it past maxWork throws and ends
    // the scan.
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
        // The last term charges a node for each listed entry beyond the formatting elements still
        // open: with 5 entries listed and 2 open, nodeCost + stack + 5 + 3 * nodeCost; min keeps
        // it at zero when more are open than listed.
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
        // With one entry listed, 1000 characters under a stack 400 deep add a further 1000 * 400 /
        // 4 = 100000.
        const bool formatted = formattingCount() > 0;
        chargeToken(formatted || inTablePart());
        // With formatting elements in the list, gumbo looks each character's place up in its stack.
        if (formatted)
            charge(length * open.size() / 4);
    }

    // Only the innermost element counts: text directly in a table, tbody or tr, not text in a td.
    bool inTablePart() const
    {
        return !open.empty() && !open.back().foreign && isTablePart(open.back().tag);
    }

    // A marker takes its level of the formatting list with it, but the first level is never
    // popped, so formatting.back() always exists.
    void pop()
    {
        const Open &e = open.back();
        if (!e.foreign && isMarker(e.tag) && formatting.size() > 1)
            formatting.pop_back();
        if (!e.foreign && isFormatting(e.tag))
            --formattingOpen;
        open.pop_back();
    }

    // Pops the element at index and all above it; the -1 of a failed inScope pops nothing.
    void popThrough(long index)
    {
        while (index >= 0 && long(open.size()) > index)
            pop();
    }

    // Only the current level is searched: entries from before the last marker stay.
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
        // Only entries of the same tag with byte-identical attribute text count: with three <b
        // class=x> listed, a fourth erases the earliest and the level still holds three.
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
        // html and body never enter the model's stack (see ignoredStartTag), and br is void.
        if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_BR)
            return;
        // A form end tag closes the form only when it is the innermost open element; otherwise it
        // changes nothing.
        if (tag == GUMBO_TAG_FORM) {
            const long i = inScope(tag, Scope::Default);
            if (i >= 0 && size_t(i) + 1 == open.size())
                pop();
            return;
        }
        switch (tag) {
        case GUMBO_TAG_TD: case GUMBO_TAG_TH: case GUMBO_TAG_TR: case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT: case GUMBO_TAG_TABLE: case GUMBO_TAG_CAPTION:
            // Closes through the innermost match in table scope, so </td> closes the cell and all
            // opened inside it.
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
        // Closes through the innermost match in default scope; a match outside an open td, say, is
        // not reached.
        if (isSpecial(tag)) {
            popThrough(inScope(tag, Scope::Default));
            return;
        }
        // Any other end tag closes the innermost element of its name, unless a special element is
        // in the way; a formatting element's entry goes too, unless such an element keeps it.
        long found = -1;
        bool blocked = false;
        // With stack [SPAN, DIV], </span> meets the special DIV first and stops: nothing closes.
        // With [B, DIV], </b> goes on past DIV and finds B, but as it was blocked neither the
        // element nor its entry goes.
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
        // An entry whose element is no longer open is dropped by its end tag.
        if (isFormatting(tag) && (found < 0 || !blocked))
            dropFormatting(tag);
    }

    // The end tags gumbo implies for a start tag, where the model is sure of them.
    void impliedEndTags(GumboTag tag)
    {
        // li looks down for an open li, dd or dt for an open dd or dt, and closes through it; the
        // walk stops at foreign content or a special element other than address, div and p.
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
        // Only a heading that is the innermost element closes: <h1><h2> gives siblings,
        // <h1><b><h2> nests.
        if (isHeading(tag) && !open.empty() && isHeading(open.back().tag))
            pop();
        if ((tag == GUMBO_TAG_OPTION || tag == GUMBO_TAG_OPTGROUP) && !open.empty() && open.back().tag == GUMBO_TAG_OPTION)
            pop();
        if (tag == GUMBO_TAG_TR)
            popThrough(inScope(GUMBO_TAG_TR, Scope::Table));
        if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
            // A cell closes an open td or th only above the innermost tr: in [TABLE, TR, TD] the
            // cell at 2 is above the row at 1 and goes; in [TABLE, TR] nothing does.
            const long cell = std::max(inScope(GUMBO_TAG_TD, Scope::Table), inScope(GUMBO_TAG_TH, Scope::Table));
            if (cell > inScope(GUMBO_TAG_TR, Scope::Table))
                popThrough(cell);
        }
        // A nested a closes an a only when it is innermost, and its entry goes too.
        if (tag == GUMBO_TAG_A && !open.empty() && open.back().tag == GUMBO_TAG_A) {
            pop();
            dropFormatting(GUMBO_TAG_A);
        }
    }

    // Closes the innermost element in the markup itself, before the start tag at position at.
    void closeInnermost(size_t at)
    {
        // Copies the markup up to at, then the end tag with the name as written; copied moves to
        // at, so each byte of in reaches out once.
        out.append(in.data() + copied, qsizetype(at - copied));
        out.append("</");
        out.append(open.back().name.data(), qsizetype(open.back().name.size()));
        out.append('>');
        copied = at;
        changed = true;
        // The model closes what the written tag closes; if the stack is still at maxDepth the
        // innermost element is popped anyway, so the next start tag is pushed at that depth, as a
        // sibling.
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
        // The name must be followed by a space, '/', '>' or the page's end, so "</scriptx" is
        // passed over. Returns the '<' so that token() reads the end tag next; with none, the rest
        // of the page is raw text.
        for (size_t at = in.find("</", from); at != std::string_view::npos; at = in.find("</", at + 2)) {
            const size_t after = at + 2 + name.size();
            if (after <= in.size() && sameName(in.substr(at + 2, name.size()), name)
                && (after == in.size() || isSpace(in[after]) || in[after] == '/' || in[after] == '>'))
                return at;
        }
        return in.size();
    }

    // Where scanning goes on after a start tag: past the raw text of script, style and the like,
    // which is never charged as text, or at from for markup.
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
        // Inside svg or math no end tags are implied, and every start tag that is not self-closed
        // is pushed.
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
        // A marker opens a new level of the formatting list, closed again when the marker pops.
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
        // html, head and body never enter the stack.
        switch (tag) {
        case GUMBO_TAG_IMAGE: case GUMBO_TAG_HTML: case GUMBO_TAG_HEAD: case GUMBO_TAG_BODY:
            return true;
        // Table parts open only inside an open table or template.
        case GUMBO_TAG_CAPTION: case GUMBO_TAG_COLGROUP: case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT: case GUMBO_TAG_TR: case GUMBO_TAG_TD: case GUMBO_TAG_TH:
            return !inside(GUMBO_TAG_TABLE) && !inside(GUMBO_TAG_TEMPLATE);
        case GUMBO_TAG_FORM:
            return inside(GUMBO_TAG_FORM);
        default:
            return isVoidElement(tag);
        }
    }

    // The token at the '<' at position lt; returns the position after it.
    size_t token(size_t lt)
    {
        // Every '<' is charged as a token, even one that turns out to be text or a comment.
        chargeToken();
        const std::string_view rest = in.substr(lt);
        // "<!-->" and "<!--->" end at once; otherwise the comment ends at "-->" or "--!>", or runs
        // to the page's end.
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
        // After '!', '?' or a '/' not followed by a letter, all up to the next '>' is skipped; any
        // other '<' not followed by a letter is text.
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
        // Attributes are read only to count them, find the '>' and note a '/' just before it; a
        // quote opens a value only right after '='.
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
            // The first character belongs to the name whatever it is, so "<a =x>" has an attribute
            // named "=x".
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
                // An unclosed quote runs to the page's end, and the tag is dropped.
                if (close == std::string_view::npos)
                    return in.size();
                p = close + 1;
            } else {
                // An unquoted value ends at a space or '>'; a '/' inside stays part of it.
                while (p < in.size() && !isSpace(in[p]) && in[p] != '>')
                    ++p;
            }
        }
        // gumbo checks each attribute's name against those before it.
        charge(quint64(attributes) * attributes / 2);
        const size_t after = p + 1;
        const GumboTag tag = tagOf(name);
        // The attribute charge above grows with their square: 200 attributes cost 200 * 200 / 2 =
        // 20000.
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
        // Names longer than the 16-byte buffer are unknown tags; the lower-cased copy has no
        // terminating NUL, as gumbo_tagn_enum takes the length.
        if (name.size() > sizeof lower)
            return GUMBO_TAG_UNKNOWN;
        for (size_t i = 0; i < name.size(); ++i)
            lower[i] = char(std::tolower(uchar(name[i])));
        return gumbo_tagn_enum(lower, unsigned(name.size()));
    }

    std::string_view in;
    // The bounded copy, built only once an end tag is written.
    QByteArray out;
    // How much of in is already in out.
    size_t copied = 0;
    bool changed = false;
    quint64 work = 0;
    // The model of gumbo's stack, innermost last, with at most maxDepth entries.
    std::vector<Open> open;
    size_t formattingOpen = 0;  // formatting elements on the stack
    // Levels of the formatting list, one per open marker above a first level that is never popped.
    std::vector<std::vector<Formatting>> formatting{1};
};

} // namespace

std::optional<QByteArray> MarkupBounds::bounded(const QByteArray &page)
{
    return MarkupScan(page).bounded();
}
