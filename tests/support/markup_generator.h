#pragma once
// Pages of the kind the site writes, generated within the page reader's bounds: every element
// closed by its own end tag (or void), nesting at most a chosen depth (up to
// MarkupBounds::maxDepth), a few attributes each, mixed-case names, tables, lists, selects,
// forms, svg, raw text, comments, entities and Cyrillic text. The choices come from outside:
// a seeded random engine in the tests, the input in the fuzz target.

#include "site/markup_bounds.h"

#include <QByteArray>
#include <algorithm>
#include <cctype>
#include <functional>

class MarkupGenerator {
public:
    // pick(n) gives a number from 0 to n - 1.
    using Pick = std::function<unsigned(unsigned n)>;

    explicit MarkupGenerator(Pick pick) : pick(std::move(pick)) {}

    QByteArray page()
    {
        out.clear();
        deepest = 0;
        const unsigned shape = pick(4);
        depthLimit = shape == 0 ? int(MarkupBounds::maxDepth) : shape == 1 ? 1 + int(pick(MarkupBounds::maxDepth)) : 1 + int(pick(24));
        nodesLeft = 2 * depthLimit + int(pick(3000));
        if (pick(2))
            out += "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n";
        const bool wrapped = pick(4) != 0;
        if (wrapped) {
            out += "<" + cased("html") + "><" + cased("head") + ">";
            rawElement("title");
            out += "</" + cased("head") + ">\n<" + cased("body") + attributes() + ">";
        }
        content(0, true);
        if (wrapped)
            out += "</" + cased("body") + "></" + cased("html") + ">\n";
        return out;
    }

    // The nesting depth of the last page's elements (html, head and body not counted).
    int depth() const { return deepest; }

private:
    // Children at depth (the number of elements open around them); the first may lead deeper.
    void content(int depth, bool leadsDeeper)
    {
        const unsigned children = 1 + pick(depth < 4 ? 6 : 3);
        for (unsigned i = 0; i < children && nodesLeft > 0; ++i) {
            --nodesLeft;
            const bool leads = leadsDeeper && i == 0 && depth < depthLimit;
            const bool deeper = leads || (depth < depthLimit && pick(3) == 0);
            switch (leads ? pick(5) : depth < depthLimit ? pick(10) : 9) {
            case 0: case 1: case 2: case 3:
                container(depth, deeper);
                break;
            case 4:
                structured(depth, deeper);
                break;
            case 5:
                out += "<" + cased(pickOf(voids)) + attributes() + (pick(3) == 0 ? " /" : "") + ">";
                break;
            case 6:
                rawElement(pickOf(rawTextTags));
                deepest = std::max(deepest, depth + 1);
                break;
            case 7:
                out += "<!--" + QByteArray(int(pick(20)), 'c') + " remark -->";
                break;
            default:
                text();
                break;
            }
        }
    }

    void container(int depth, bool deeper)
    {
        deepest = std::max(deepest, depth + 1);
        element(pickOf(containers), depth, deeper);
    }

    // An element whose children have a structure of their own: a table, a list, a select, svg.
    void structured(int depth, bool deeper)
    {
        const unsigned kind = pick(4);
        const int levels = kind == 0 ? 4 : 2;  // table > tbody > tr > td; ul > li; select > option; svg > g
        if (depth + levels > depthLimit)
            return text();
        deepest = std::max(deepest, depth + levels);
        const QByteArray outer = cased(kind == 0 ? "table" : kind == 1 ? (pick(2) ? "ul" : "ol") : kind == 2 ? "select" : "svg");
        out += "<" + outer + attributes() + ">";
        if (kind == 0) {
            const QByteArray body = pick(2) ? cased("tbody") : QByteArray();
            if (!body.isEmpty())
                out += "<" + body + ">";
            for (unsigned r = 1 + pick(2); r > 0; --r) {
                const QByteArray row = cased("tr");
                out += "<" + row + ">";
                for (unsigned c = 1 + pick(3); c > 0; --c)
                    element(pick(4) ? "td" : "th", depth + 3, deeper && r == 1 && c == 1);
                out += "</" + row + ">";
            }
            if (!body.isEmpty())
                out += "</" + body + ">";
        } else if (kind == 1) {
            for (unsigned i = 1 + pick(3); i > 0; --i)
                element("li", depth + 1, deeper && i == 1);
        } else if (kind == 2) {
            for (unsigned i = 1 + pick(3); i > 0; --i) {
                const QByteArray option = cased("option");
                out += "<" + option + attributes() + ">";
                plainText();
                out += "</" + option + ">";
            }
        } else {
            const QByteArray g = cased("g");
            out += "<" + g + "><path d=\"M0\"/></" + g + ">";
        }
        out += "</" + outer + ">";
    }

    // One element at depth (the elements open around it), leading deeper or holding text.
    void element(const char *name, int depth, bool deeper)
    {
        const QByteArray tag = cased(name);
        out += "<" + tag + attributes() + ">";
        if (deeper && depth + 1 < depthLimit)
            content(depth + 1, true);
        else
            text();
        out += "</" + tag + ">";
    }

    void rawElement(const char *name)
    {
        const QByteArray tag = cased(name);
        // Markup inside raw text is text: it never counts towards the nesting.
        out += "<" + tag + ">" + (pick(2) ? QByteArray("if (a < b && c > d) { x = \"<div><b>\"; }") : QByteArray("text"))
            + "</" + tag + ">";
    }

    void text()
    {
        if (pick(2))
            return plainText();
        static const char *const pieces[] = {"Hello", " &nbsp;", "&amp;", " a < b ", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
                                             "\r\n", "&#1080;", "M1001", "  ", "&lt;tag&gt;", "\t"};
        for (unsigned n = 1 + pick(6); n > 0; --n)
            out += pieces[pick(sizeof pieces / sizeof *pieces)];
    }

    void plainText() { out += "text " + QByteArray::number(pick(1000)); }

    QByteArray attributes()
    {
        static const char *const names[] = {"class", "id", "width", "bgcolor", "align", "href", "src", "name", "value", "nowrap"};
        QByteArray a;
        const unsigned count = pick(4);
        const unsigned first = pick(10);
        for (unsigned i = 0; i < count; ++i) {
            a += " " + cased(names[(first + i) % 10]);
            switch (pick(4)) {
            case 0: a += "=\"v " + QByteArray::number(pick(100)) + "\""; break;
            case 1: a += "='x'"; break;
            case 2: a += "=#FF" + QByteArray::number(pick(10)); break;
            default: break;  // no value
            }
        }
        return a;
    }

    QByteArray cased(const char *name)
    {
        QByteArray n(name);
        const unsigned style = pick(3);
        if (style == 1)
            return n.toUpper();
        if (style == 2 && !n.isEmpty())
            n[0] = char(std::toupper(static_cast<unsigned char>(n[0])));
        return n;
    }

    template<size_t N>
    const char *pickOf(const char *const (&names)[N])
    {
        return names[pick(unsigned(N))];
    }

    static constexpr const char *containers[] = {"div", "span", "b", "i", "u", "em", "strong", "font", "a", "center",
                                                 "blockquote", "form", "button", "label", "x-item", "o:p", "small", "td"};
    static constexpr const char *voids[] = {"br", "img", "input", "hr", "meta", "wbr"};
    static constexpr const char *rawTextTags[] = {"script", "style", "textarea", "title", "xmp", "noframes"};

    Pick pick;
    QByteArray out;
    int nodesLeft = 0;
    int depthLimit = 0;
    int deepest = 0;
};
