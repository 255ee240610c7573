// The pure pieces of reading the site's pages and answers.

#include "core/errors.h"
#include "demo_site.h"
#include "mailing/mailing_run.h"
#include "mailing/send_mail.h"
#include "site/captcha_login.h"
#include "site/html_document.h"
#include "site/men_online.h"
#include "site/template_retrieval.h"

#include <gtest/gtest.h>

namespace {

TEST(TemplateMarkers, ExtractBetween)
{
    const QString open = QStringLiteral("["), close = QStringLiteral("]");
    // Only the first close after the first open ends the text ("x[y]z]" gives y); a missing open,
    // a close only before the open, a missing close, or nothing between gives an empty result.
    const std::pair<const char *, const char *> cases[] = {
        {"a[b]c", "b"}, {"ab]c", ""}, {"a]b[c", ""}, {"a[bc", ""}, {"[]", ""}, {"x[y]z]", "y"},
    };
    for (const auto &[source, expected] : cases)
        EXPECT_EQ(extractBetween(open, close, QString::fromLatin1(source)), QString::fromLatin1(expected)) << source;
}

TEST(TemplateMarkers, ReduceCategory)
{
    // A leading capital letter followed by more words reduces to that letter; text without such a
    // letter is returned as it is, including a lone lowercase letter and the empty string.
    const std::pair<const char *, const char *> cases[] = {
        {"A - Mail category", "A"}, {"B - Virtual Gift category", "B"}, {"A and B", "A"},
        {"mail category", "mail category"}, {"A", "A"}, {"b", "b"}, {"", ""},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(reduceCategory(QString::fromLatin1(text)), QString::fromLatin1(expected)) << text;
}

TEST(SiteAnswers, HighestCodeWins)
{
    // Each of the eight answer texts, wrapped in a paragraph, is classed as its own code.
    for (int code = 0; code <= 7; ++code)
        EXPECT_EQ(classifyAnswer(QString::fromStdString("<p>" + demo::DemoSite::answerText(code) + "</p>")), code);
    // Text matching no known answer gives -1.
    EXPECT_EQ(classifyAnswer(QStringLiteral("<p>nothing we know</p>")), -1);
    // The two answer texts are joined with code 0 first; the result is 5, so the highest code
    // wins, not the first one found.
    const QString both = QString::fromStdString(demo::DemoSite::answerText(0) + demo::DemoSite::answerText(5));
    EXPECT_EQ(classifyAnswer(both), 5);
}

TEST(SiteAnswers, LastMatchingInputWins)
{
    // value keeps whatever it held when no element of that name exists, so the caller's default
    // survives.
    QString value = QStringLiteral("unchanged");
    getInputValue(QStringLiteral("<form><input name=other value=1></form>"), QStringLiteral("refid"), value);
    EXPECT_EQ(value, QStringLiteral("unchanged"));
    // Tag and attribute names match in any case (INPUT, NAME), and the last matching input, R3, is
    // kept.
    getInputValue(QStringLiteral("<INPUT type=hidden NAME=refid value=\"R1\"><div name=refid> R2 </div>"
                                 "<input name=refid value=R3>"),
                  QStringLiteral("refid"), value);
    EXPECT_EQ(value, QStringLiteral("R3"));
    // A textarea's content also counts as the value; being later, R2 replaces R1.
    getInputValue(QStringLiteral("<input name=refid value=R1><textarea name=refid>R2</textarea>"), QStringLiteral("refid"),
                  value);
    EXPECT_EQ(value, QStringLiteral("R2"));
}

// The man being mailed is marked on the last line that holds his ID, even inside another man's
// name or photo address, never on a match made of the end of one line and the start of the next.
TEST(MenList, TheLastLineHoldingTheIdIsMarked)
{
    ManLines lines;
    for (const char *line : {"M100 (Ann) ", "M1001 (Bob) http://x/M100.jpg", "M2 (Carl) ", "M3 (M2x) ", "M4 (Dan) M"})
        lines.append(QString::fromLatin1(line));
    const struct {
        const char *id;
        int line;
    } cases[] = {{"M100", 1}, {"M1001", 1}, {"M2", 3}, {"M3", 3}, {"M4", 4}, {"M5", -1}, {"MM", -1}, {") M4", -1}, {"", 4}};
    for (const auto &c : cases) {
        EXPECT_EQ(lines.lastHolding(QString::fromLatin1(c.id)), c.line) << c.id;
        // Starts at -1, so an ID that is not found passes whether the callback is skipped or
        // called with -1.
        int marked = -1;
        markManInDebugList(&lines, QString::fromLatin1(c.id), [&marked](int line) { marked = line; });
        EXPECT_EQ(marked, c.line) << c.id;
    }
    // An empty list holds nothing, even though an empty ID would match every line.
    EXPECT_EQ(ManLines().lastHolding(QStringLiteral("M1")), -1);
}

TEST(MenPage, BlocksDecoysAndPhotos)
{
    // The middle man has no photo.
    const std::vector<demo::DemoMan> men = {{"John Smith", "M1001", true}, {"Peter Brown", "M1002", false},
                                            {"Ivan Petrov", "M1003", true}};
    const HtmlDocument page(QString::fromStdString(demo::DemoSite::menOnlinePage(men, true)));
    const menArr found = parseMenOnline(page);
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].name, QStringLiteral("John Smith"));
    EXPECT_EQ(found[0].id, QStringLiteral("M1001"));
    // A man's photo is the image whose address contains his ID.
    EXPECT_TRUE(found[0].photo.contains(QStringLiteral("M1001")));
    EXPECT_TRUE(found[1].photo.isEmpty());
    // The photos found in one pass must match a separate hasPhoto search for each man.
    for (const Man &m : found)
        EXPECT_EQ(m.photo, hasPhoto(page, m.id)) << m.id.toStdString();
}

TEST(MenPage, PhotoMatchIgnoresCaseAndTheFirstImageWins)
{
    // Ann's ID is lowercase m77 while the images use both cases; the images come in the order
    // M77_2, m77_1, M7.
    const HtmlDocument page(QStringLiteral(
        "<div class=info_f>Ann<br>m77</div><img src=/a/M77_2.jpg><IMG SRC=/a/m77_1.jpg><img src=/a/M7.jpg>"
        "<div class=info_f>Bob<br>M7</div>"));
    const menArr found = parseMenOnline(page);
    ASSERT_EQ(found.size(), 2);
    // Matching ignores case, and the earliest image containing the ID wins over m77_1.
    EXPECT_EQ(found[0].photo, QStringLiteral("/a/M77_2.jpg"));
    EXPECT_EQ(found[1].photo, QStringLiteral("/a/M77_2.jpg"));  // "M7" is inside the first address too
}

TEST(MenPage, OneLineBlockIsAnError)
{
    // The second block has no line break, so it has no ID; this fails the whole page rather than
    // skipping the man.
    const HtmlDocument page(QStringLiteral("<div class=info_f>Ann<br>M1</div><div class=info_f>lonely</div>"));
    EXPECT_THROW(parseMenOnline(page), VelarionError);
}

// Hostile pages whose reading once grew faster than their size.

QString filler(qsizetype n)
{
    QString text;
    // Repeats a nine-character phrase until there are at least n characters, then cuts to exactly
    // n; n of 0 gives an empty string.
    while (text.size() < n)
        text += QStringLiteral("lorem ip ");
    text.truncate(n);
    return text;
}

QString menBlock(const QString &name, const QString &id)
{
    return QStringLiteral("<div class=info_f>") + name + QStringLiteral("<br>") + id + QStringLiteral("</div>");
}

// depth men blocks each inside the one before, about pageChars characters in all.
QString nestedMenBlocks(int depth, qsizetype pageChars)
{
    // depth must not be 0. For 500 blocks and 300,000 characters, each block holds 600 filler
    // characters.
    const QString text = filler(pageChars / depth);
    QString page = QStringLiteral("<html><body>");
    for (int i = 0; i < depth; ++i)
        page += QStringLiteral("<div class=info_f>Name<br>M%1<br>").arg(i) + text;
    // All closing tags come at the end, so the outermost block spans the whole rest of the page.
    return page + QStringLiteral("</div>").repeated(depth) + QStringLiteral("</body></html>");
}

// depth table cells each inside the one before, opened by open.
QString nestedCells(const QString &open, int depth, qsizetype pageChars)
{
    // Same split as nestedMenBlocks, with a table and the given cell opening per level.
    const QString text = filler(pageChars / depth);
    QString page = QStringLiteral("<html><body>");
    for (int i = 0; i < depth; ++i)
        page += QStringLiteral("<table>") + open + text;
    // One closing of cell, row and table per level, all at the end.
    return page + QStringLiteral("</td></tr></table>").repeated(depth) + QStringLiteral("</body></html>");
}

// %1 is the template title placed in the grey font.
const QString titleCell = QStringLiteral(
    "<tr><td height=25 align=left valign=top>Template Title:<font class=color_grey>%1</font>&nbsp;&nbsp;&nbsp; Template "
    "Category ");
// %1 is the template code in the link; %2 is the category in the fourth cell, which is left open
// for the caller to close.
const QString templateRow = QStringLiteral(
    "<tr align=center bgcolor=#ffffff><td class=emf bgcolor=#ffffff align=center><a href=\"/t\" target=_blank>%1</a>"
    "</td><td>2</td><td>3</td><td class=emf bgcolor=#ffffff align=center>%2");

// A man over a bound is left out, told by his place on the page; the men around him stay.
TEST(MenPage, AManOverABoundIsLeftOutAndTheRestKept)
{
    // Both values are exactly at their bounds, so the first case must be read.
    const QString name(maxManNameLength, u'n'), id(maxManIdLength, u'i');
    const std::tuple<const char *, QString, QString, bool> cases[] = {
        {"at the bounds", name, id, true},
        {"name too long", name + u'n', id, false},
        {"ID too long", name, id + u'i', false},
        {"ID of 100,000 characters", QStringLiteral("Eve"), QString(100000, u'7'), false},
    };
    for (const auto &[what, n, i, read] : cases) {
        SCOPED_TRACE(what);
        // The man under test is always second of three, so a refusal must name position 2.
        const HtmlDocument page(menBlock(QStringLiteral("Ann"), QStringLiteral("M1")) + menBlock(n, i)
                                + menBlock(QStringLiteral("Bob"), QStringLiteral("M2")));
        QStringList leftOut;
        const menArr men = parseMenOnline(page, &leftOut);
        QStringList ids;
        for (const Man &m : men)
            ids << m.id;
        // When the man is left out, only the men on either side remain.
        const QStringList expected = read ? QStringList{QStringLiteral("M1"), i, QStringLiteral("M2")}
                                          : QStringList{QStringLiteral("M1"), QStringLiteral("M2")};
        EXPECT_EQ(ids, expected);
        ASSERT_EQ(leftOut.size(), read ? 0 : 1);
        if (!read) {
            // The refusal must stay under 200 characters even for a 100,000-character ID, so the
            // value is not quoted whole.
            EXPECT_TRUE(leftOut[0].startsWith(QStringLiteral("мужчина №2 на странице пропущен: "))) << leftOut[0].toStdString();
            EXPECT_LT(leftOut[0].size(), 200);
        }
    }
}

TEST(MenPage, ManyMenLeftOutAreToldInAFewLines)
{
    QString markup;
    // IDs run from one to 25 characters over the bound, so all 25 men are left out and only Ann is
    // read.
    for (int i = 0; i < 25; ++i)
        markup += menBlock(QStringLiteral("N"), QString(maxManIdLength + 1 + i, u'q'));
    QStringList leftOut;
    EXPECT_TRUE(parseMenOnline(HtmlDocument(markup + menBlock(QStringLiteral("Ann"), QStringLiteral("M1"))), &leftOut)
                    .size() == 1);
    // The first ten men left out get a line each, with the tenth numbered 10; the eleventh line
    // counts the other 15 (25 - 10).
    ASSERT_EQ(leftOut.size(), 11);
    EXPECT_TRUE(leftOut[9].startsWith(QStringLiteral("мужчина №10 ")));
    EXPECT_EQ(leftOut[10], QStringLiteral("и ещё пропущено: 15"));
}

TEST(MenPage, ManyLongIdsAreLeftOutBeforeThePhotoSearch)
{
    // One man for each ID length up to 600, and a long address holding none of them: the photo
    // search used to cost the address's length times all the IDs' lengths.
    QString markup;
    // IDs of 1 to 600 characters; only those up to maxManIdLength are kept, which is why the count
    // equals that bound.
    for (int i = 1; i <= 600; ++i)
        markup += menBlock(QStringLiteral("N"), QString(i, u'q'));
    // The 60,000-character address contains none of the IDs.
    const HtmlDocument page(markup + QStringLiteral("<img src=\"") + QString(60000, u'z') + QStringLiteral("\">"));
    EXPECT_EQ(parseMenOnline(page).size(), maxManIdLength);
    // The work spent stays within twice the size of the markup before the image, so the long
    // address does not multiply the cost by the IDs' lengths.
    EXPECT_LE(page.renderSpent(), 2 * quint64(markup.size()));
}

TEST(MenPage, AnAddressLongerThanAPhotosIsNoPhoto)
{
    const QString tail = QStringLiteral("/M1.jpg");
    // 1 + (maxPhotoAddressLength - 7 - 1) + 7 is exactly maxPhotoAddressLength.
    const QString longest = u'/' + QString(maxPhotoAddressLength - tail.size() - 1, u'p') + tail;
    // The second case is one character over the bound.
    const std::pair<QString, bool> cases[] = {{longest, true}, {u'p' + longest, false}};
    for (const auto &[address, photo] : cases) {
        const HtmlDocument page(menBlock(QStringLiteral("Ann"), QStringLiteral("M1")) + QStringLiteral("<img src=\"")
                                + address + QStringLiteral("\"><img src=/late/m1.jpg>"));
        const menArr men = parseMenOnline(page);
        ASSERT_EQ(men.size(), 1);
        // An address over the bound is not a photo, and the later /late/m1.jpg, matched regardless
        // of case, is used instead.
        EXPECT_EQ(men[0].photo, photo ? address : QStringLiteral("/late/m1.jpg")) << address.size();
        EXPECT_EQ(hasPhoto(page, QStringLiteral("M1")), men[0].photo);
    }
}

TEST(MenPage, OnePassPhotoSearchAgreesWithTheSearchForEachMan)
{
    // IDs inside one another, sharing ends and beginnings, in both letter cases.
    const QStringList ids = {"ab", "b", "abc", "bc", "c", "xabcx", "ABC", "cab", "abcab", "zz", "m77", "M7", "7"};
    const QStringList images = {"/p/xAbCx.jpg", "/p/BC.jpg", "/p/zzab.jpg", "/p/cabcab.jpg", "/p/M77.jpg", "/p/7.jpg"};
    QString markup;
    for (const QString &id : ids)
        markup += menBlock(QStringLiteral("N"), id);
    for (const QString &image : images)
        markup += QStringLiteral("<img src=") + image + u'>';
    const HtmlDocument page(markup);
    const menArr men = parseMenOnline(page);
    // Every ID here is within the bounds, so no man is left out.
    ASSERT_EQ(men.size(), ids.size());
    for (const Man &m : men)
        EXPECT_EQ(m.photo, hasPhoto(page, m.id)) << m.id.toStdString();
    EXPECT_EQ(men[0].photo, QStringLiteral("/p/xAbCx.jpg"));   // ab
    EXPECT_EQ(men[9].photo, QStringLiteral("/p/zzab.jpg"));    // zz
    EXPECT_EQ(men[8].photo, QStringLiteral("/p/cabcab.jpg"));  // abcab
}

TEST(MenPage, NestedBlocksAreRefusedWithinTheDocumentsBudget)
{
    // 500 levels of 600 filler characters each.
    const HtmlDocument page(nestedMenBlocks(500, 300'000));
    try {
        parseMenOnline(page);
        // Reaching this line means the nested page was accepted.
        ADD_FAILURE() << "500 nested men blocks were read";
    } catch (const VelarionError &e) {
        EXPECT_EQ(e.kind(), Failure::malformedPage);
    }
    // Reading may go over the document's render budget by no more than 700,000 before the page is
    // refused.
    EXPECT_LE(page.renderSpent(), page.renderBudget() + 700'000);
}

TEST(MenPage, AFewNestedBlocksAreStillRead)
{
    // Three levels of 10 filler characters: shallow nesting is still read, each block with its own
    // name and ID.
    const HtmlDocument page(nestedMenBlocks(3, 30));
    const menArr men = parseMenOnline(page);
    ASSERT_EQ(men.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(men[i].name, QStringLiteral("Name"));
        EXPECT_EQ(men[i].id, QStringLiteral("M%1").arg(i));
    }
}

TEST(TemplatePages, NestedTitleCellsAndRowsAreRefused)
{
    // 120 levels over 300,000 characters, for both the title page and the list page.
    const QString titles = nestedCells(titleCell.arg(QStringLiteral("T")), 120, 300'000);
    const QString rows = nestedCells(templateRow.arg(QStringLiteral("AT1"), QStringLiteral("A")), 120, 300'000);
    try {
        parseTemplateTitles(titles);
        ADD_FAILURE() << "120 nested title cells were read";
    } catch (const VelarionError &e) {
        EXPECT_EQ(e.kind(), Failure::malformedPage);
    }
    try {
        parseTemplateList(rows);
        ADD_FAILURE() << "120 nested template rows were read";
    } catch (const VelarionError &e) {
        EXPECT_EQ(e.kind(), Failure::malformedPage);
    }
    // A few nested ones are read as before.
    EXPECT_EQ(parseTemplateTitles(nestedCells(titleCell.arg(QStringLiteral("T")), 3, 30)), (QStringList{"T", "T", "T"}));
    const QList<TemplateRow> few = parseTemplateList(nestedCells(templateRow.arg(QStringLiteral("AT1"), QStringLiteral("A")), 3, 30));
    EXPECT_EQ(few.size(), 3);
}

// A title, code or category over its bound leaves out its own template; the others are read.
TEST(TemplatePages, AFieldOverItsBoundLeavesOutItsTemplateOnly)
{
    // %1 is filled with rows whose last cell is left open; this wrapper closes it.
    const QString table = QStringLiteral("<table>%1</td></tr></table>");
    const QString title(maxTemplateTitleLength, u't'), code(maxTemplateCodeLength, u'c');
    QStringList leftOut;
    // The first title is one character over the bound and is dropped; the title at the bound is
    // read.
    EXPECT_EQ(parseTemplateTitles(table.arg(titleCell.arg(title + u't') + titleCell.arg(title)), &leftOut),
              QStringList{title});
    ASSERT_EQ(leftOut.size(), 1);
    // The message gives the title's length and the bound, 1025 and 1024.
    EXPECT_TRUE(leftOut[0].startsWith(QStringLiteral("название из 1025 символов (больше 1024) пропущено"))) << leftOut[0].toStdString();

    // Rows 1 and 3 break bounds (a code one over, a 300-character category); rows 2 and 4 are
    // valid.
    const QString rows = templateRow.arg(code + u'c', QStringLiteral("A")) + templateRow.arg(code, QStringLiteral("A"))
        + templateRow.arg(QStringLiteral("AT1"), QString(300, u'x')) + templateRow.arg(QStringLiteral("AT2"), QStringLiteral("B"));
    // leftOut still holds the title entry, yet ends with exactly two, so this parse replaces the
    // list's contents rather than adding to them.
    const QList<TemplateRow> read = parseTemplateList(table.arg(rows), &leftOut);
    EXPECT_EQ(read, (QList<TemplateRow>{{code, QStringLiteral("A")}, {QStringLiteral("AT2"), QStringLiteral("B")}}));
    ASSERT_EQ(leftOut.size(), 2);
    // Rows are numbered from 1 in list order, counting skipped rows, so the category refusal is
    // row 3.
    EXPECT_TRUE(leftOut[0].startsWith(QStringLiteral("шаблон №1 списка пропущен: код из 257 символов"))) << leftOut[0].toStdString();
    EXPECT_TRUE(leftOut[1].startsWith(QStringLiteral("шаблон №3 списка пропущен: категория из 300 символов"))) << leftOut[1].toStdString();
}

TEST(MenPage, PhotoFilter)
{
    // Fields in order: name, ID, photo address.
    const Man withPhoto{QStringLiteral("A"), QStringLiteral("M1"), QStringLiteral("/p.jpg")};
    const Man without{QStringLiteral("B"), QStringLiteral("M2"), QString()};
    // Filter 0 passes both men, 1 only the man with a photo, 2 only the man without, and 3 and -1
    // neither.
    const std::tuple<int, bool, bool> cases[] = {{0, true, true}, {1, true, false}, {2, false, true}, {3, false, false},
                                                 {-1, false, false}};
    for (const auto &[filter, first, second] : cases) {
        EXPECT_EQ(passesPhotoFilter(filter, withPhoto), first) << filter;
        EXPECT_EQ(passesPhotoFilter(filter, without), second) << filter;
    }
}

} // namespace
