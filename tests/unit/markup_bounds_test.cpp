// The bound on the parser's work: a page within it reaches gumbo byte for byte, a page nested
// deeper has its deepest elements closed, a page that would cost too much is refused.

#include "core/errors.h"
#include "markup_generator.h"
#include "site/html_document.h"
#include "site/markup_bounds.h"

#include <gtest/gtest.h>
#include <random>

namespace {

QByteArray repeated(const QByteArray &markup, int times)
{
    QByteArray page;
    for (int i = 0; i < times; ++i)
        page += markup;
    return page;
}

// Many pages of every shape the generator knows, the deepest at the bound itself.
TEST(MarkupBounds, GeneratedPagesWithinTheBoundsReachTheParserUnchanged)
{
    std::mt19937 random(19);
    MarkupGenerator generator([&random](unsigned n) { return unsigned(random() % n); });
    int deepest = 0;
    const int cases = 1500;
    for (int i = 0; i < cases; ++i) {
        const QByteArray page = generator.page();
        deepest = std::max(deepest, generator.depth());
        ASSERT_LE(generator.depth(), int(MarkupBounds::maxDepth));
        std::optional<QByteArray> bounded;
        ASSERT_NO_THROW(bounded = MarkupBounds::bounded(page)) << "case " << i << "\n" << page.constData();
        ASSERT_FALSE(bounded.has_value()) << "case " << i << " (depth " << generator.depth() << ")\n" << page.constData();
        // And the reader takes it.
        ASSERT_NO_THROW(HtmlDocument{QString::fromUtf8(page)}) << "case " << i;
    }
    EXPECT_EQ(deepest, int(MarkupBounds::maxDepth));
}

TEST(MarkupBounds, NestingAtTheBoundIsKeptOneDeeperIsClosed)
{
    const int bound = int(MarkupBounds::maxDepth);
    EXPECT_FALSE(MarkupBounds::bounded(repeated("<div>", bound) + "x").has_value());
    const std::optional<QByteArray> deeper = MarkupBounds::bounded(repeated("<div>", bound + 1) + "x");
    ASSERT_TRUE(deeper.has_value());
    // The innermost element is closed before the start tag that would nest past the bound:
    // the last two become siblings.
    EXPECT_EQ(*deeper, repeated("<div>", bound) + "</div><div>x");
    EXPECT_FALSE(MarkupBounds::bounded(*deeper).has_value());
}

struct WithinCase {
    const char *name;
    QByteArray page;
};

class WithinTheBounds : public ::testing::TestWithParam<WithinCase> {};

TEST_P(WithinTheBounds, IsLeftAsItIs)
{
    EXPECT_FALSE(MarkupBounds::bounded(GetParam().page).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Pages, WithinTheBounds,
    ::testing::Values(
        // Markup inside raw text is text.
        WithinCase{"scriptFullOfTags", "<script>" + repeated("<div>", 5000) + "</script><p>x</p>"},
        WithinCase{"textareaFullOfTags", "<textarea>" + repeated("<b>", 5000) + "</textarea>"},
        WithinCase{"commentFullOfTags", "<!--" + repeated("<div>", 5000) + "-->"},
        // Closed elements never add up, however many.
        WithinCase{"manyClosedDivs", repeated("<div>x</div>", 20000)},
        WithinCase{"manyRows", "<table>" + repeated("<tr><td>x</td></tr>", 5000) + "</table>"},
        // Elements the tree builder closes itself.
        WithinCase{"unclosedParagraphs", repeated("<p>x", 5000)},
        WithinCase{"unclosedItems", "<ul>" + repeated("<li>x", 5000) + "</ul>"},
        WithinCase{"unclosedCells", "<table>" + repeated("<tr><td>x", 5000) + "</table>"},
        // Start tags that open nothing.
        WithinCase{"voids", repeated("<br><img src=a.jpg><input value=1>", 5000)},
        WithinCase{"strayCells", repeated("<td>x", 5000)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MarkupBounds, WorkPastTheBudgetIsRefused)
{
    // Each distinct formatting element stays in the list the parser walks for every later tag.
    QByteArray page;
    for (int i = 0; i < 100000; ++i)
        page += "<b id=" + QByteArray::number(i) + ">";
    EXPECT_THROW(MarkupBounds::bounded(page), VelarionError);
}

} // namespace
