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
    const std::pair<const char *, const char *> cases[] = {
        {"a[b]c", "b"}, {"ab]c", ""}, {"a]b[c", ""}, {"a[bc", ""}, {"[]", ""}, {"x[y]z]", "y"},
    };
    for (const auto &[source, expected] : cases)
        EXPECT_EQ(extractBetween(open, close, QString::fromLatin1(source)), QString::fromLatin1(expected)) << source;
}

TEST(TemplateMarkers, ReduceCategory)
{
    const std::pair<const char *, const char *> cases[] = {
        {"A - Mail category", "A"}, {"B - Virtual Gift category", "B"}, {"A and B", "A"},
        {"mail category", "mail category"}, {"A", "A"}, {"b", "b"}, {"", ""},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(reduceCategory(QString::fromLatin1(text)), QString::fromLatin1(expected)) << text;
}

TEST(SiteAnswers, HighestCodeWins)
{
    for (int code = 0; code <= 7; ++code)
        EXPECT_EQ(classifyAnswer(QString::fromStdString("<p>" + demo::DemoSite::answerText(code) + "</p>")), code);
    EXPECT_EQ(classifyAnswer(QStringLiteral("<p>nothing we know</p>")), -1);
    const QString both = QString::fromStdString(demo::DemoSite::answerText(0) + demo::DemoSite::answerText(5));
    EXPECT_EQ(classifyAnswer(both), 5);
}

TEST(SiteAnswers, LastMatchingInputWins)
{
    QString value = QStringLiteral("unchanged");
    getInputValue(QStringLiteral("<form><input name=other value=1></form>"), QStringLiteral("refid"), value);
    EXPECT_EQ(value, QStringLiteral("unchanged"));
    getInputValue(QStringLiteral("<INPUT type=hidden NAME=refid value=\"R1\"><div name=refid> R2 </div>"
                                 "<input name=refid value=R3>"),
                  QStringLiteral("refid"), value);
    EXPECT_EQ(value, QStringLiteral("R3"));
    getInputValue(QStringLiteral("<input name=refid value=R1><textarea name=refid>R2</textarea>"), QStringLiteral("refid"),
                  value);
    EXPECT_EQ(value, QStringLiteral("R2"));
}

TEST(MenPage, BlocksDecoysAndPhotos)
{
    const std::vector<demo::DemoMan> men = {{"John Smith", "M1001", true}, {"Peter Brown", "M1002", false},
                                            {"Ivan Petrov", "M1003", true}};
    const HtmlDocument page(QString::fromStdString(demo::DemoSite::menOnlinePage(men, true)));
    const menArr found = parseMenOnline(page);
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].name, QStringLiteral("John Smith"));
    EXPECT_EQ(found[0].id, QStringLiteral("M1001"));
    EXPECT_TRUE(found[0].photo.contains(QStringLiteral("M1001")));
    EXPECT_TRUE(found[1].photo.isEmpty());
    for (const Man &m : found)
        EXPECT_EQ(m.photo, hasPhoto(page, m.id)) << m.id.toStdString();
}

TEST(MenPage, PhotoMatchIgnoresCaseAndTheFirstImageWins)
{
    const HtmlDocument page(QStringLiteral(
        "<div class=info_f>Ann<br>m77</div><img src=/a/M77_2.jpg><IMG SRC=/a/m77_1.jpg><img src=/a/M7.jpg>"
        "<div class=info_f>Bob<br>M7</div>"));
    const menArr found = parseMenOnline(page);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].photo, QStringLiteral("/a/M77_2.jpg"));
    EXPECT_EQ(found[1].photo, QStringLiteral("/a/M77_2.jpg"));  // "M7" is inside the first address too
}

TEST(MenPage, OneLineBlockIsAnError)
{
    const HtmlDocument page(QStringLiteral("<div class=info_f>Ann<br>M1</div><div class=info_f>lonely</div>"));
    EXPECT_THROW(parseMenOnline(page), VelarionError);
}

TEST(MenPage, PhotoFilter)
{
    const Man withPhoto{QStringLiteral("A"), QStringLiteral("M1"), QStringLiteral("/p.jpg")};
    const Man without{QStringLiteral("B"), QStringLiteral("M2"), QString()};
    const std::tuple<int, bool, bool> cases[] = {{0, true, true}, {1, true, false}, {2, false, true}, {3, false, false},
                                                 {-1, false, false}};
    for (const auto &[filter, first, second] : cases) {
        EXPECT_EQ(passesPhotoFilter(filter, withPhoto), first) << filter;
        EXPECT_EQ(passesPhotoFilter(filter, without), second) << filter;
    }
}

TEST(Login, WellFormedProfileId)
{
    // Seven characters starting with a capital C; the key filter keeps the rest to digits.
    for (const char *good : {"C100200", "C000000", "CABCDEF"})
        EXPECT_TRUE(isWellFormedProfileId(QString::fromLatin1(good))) << good;
    for (const char *bad : {"", "C10020", "C1002000", "c100200", "X100200", " C10020"})
        EXPECT_FALSE(isWellFormedProfileId(QString::fromLatin1(bad))) << bad;
}

} // namespace
