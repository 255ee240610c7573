// Template retrieval against the simulated site, and the ticks that follow.

#include "engine_fixture.h"
#include "storage/template_store.h"

#include <QFileInfo>

// Cuts the default scenario to its first two templates. Each one must become a view row "title
// (TYPE, NAME)", a log line carrying its description, and an unticked box. The retrieval ends with
// templatesRequested set and the get-templates button disabled.
TEST(TemplatesE2E, TwoTemplatesBecomeRowsAndUntickedLines)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.templates.resize(2);
    EngineFixture f(scenario);
    f.loginAndGetTemplates();
    EXPECT_EQ(f.view.templates,
              (QStringList{QStringLiteral("Hello there (TYPE: A, NAME: AT0001)"),
                           QStringLiteral("A rose for you (TYPE: B, NAME: AT0002)")}));
    EXPECT_EQ(f.view.ticks, (QList<bool>{false, false}));
    const QStringList lines = f.logLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("TYPE: A, NAME: AT0001, DESC: Hello there")));
    EXPECT_TRUE(lines.contains(QStringLiteral("TYPE: B, NAME: AT0002, DESC: A rose for you")));
    EXPECT_EQ(lines.last(), QStringLiteral("шаблоны получены. выберите шаблон(ы) для отправки"));
    EXPECT_TRUE(f.app->first().state.templatesRequested);
    EXPECT_FALSE(f.view.getTemplatesEnabled);

    // Rows 0 and 1 exist: ticking both counts two.
    f.tick({0, 1});
    // Ticking both rows counts two, and one ticked template is already enough for computeRefresh
    // to enable Start.
    EXPECT_EQ(f.app->first().state.selectedTemplateCount, 2);
    EXPECT_TRUE(f.app->first().computeRefresh().startEnabled);

    // The detail pages were asked with the list page as Referer.
    const auto details = f.requestsTo("/lady/browse.php");
    // The detail requests come in list order, each with the profile id and the template code in
    // its query. The list page was itself asked with the admire page as Referer, so the Referers
    // run admire, then list, then detail.
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0].query, "womanid=C100200&at_code=AT0001");
    EXPECT_EQ(details[0].headers.at("referer"), f.site.baseUrl() + "/lady/admire_tpl.php");
    EXPECT_EQ(f.requestsTo("/lady/admire_tpl.php")[0].headers.at("referer"), f.site.baseUrl() + "/lady/admire.php");
}

// A template whose title or code is over its bound is left out with a log line that names it;
// the others are listed as ever.
TEST(TemplatesE2E, ATemplateOverABoundIsLeftOutAndTheOthersListed)
{
    // Cuts the default scenario to two templates, then inserts one with a 1100-character title at
    // position 1 and appends one with a 300-character code. In list order that makes AT0001,
    // AT0009, AT0002 and the long code, so the log names the last one by its place, number 4,
    // rather than by its code.
    auto scenario = EngineFixture::defaultScenario();
    scenario.templates.resize(2);
    scenario.templates.insert(scenario.templates.begin() + 1, {"AT0009", "A - Mail category", std::string(1100, 't'), 1});
    scenario.templates.push_back({std::string(300, 'c'), "B - Virtual Gift category", "Long code", 1});
    EngineFixture f(scenario);
    f.loginAndGetTemplates();
    EXPECT_EQ(f.view.templates,
              (QStringList{QStringLiteral("Hello there (TYPE: A, NAME: AT0001)"),
                           QStringLiteral("A rose for you (TYPE: B, NAME: AT0002)")}));
    const QStringList lines = f.logLines();
    EXPECT_EQ(lines.filter(QStringLiteral("шаблон AT0009: название из 1100 символов (больше 1024) пропущено")).size(), 1)
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("шаблон №4 списка пропущен: код из 300 символов (больше 256)")).size(), 1)
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("шаблоны получены. выберите шаблон(ы) для отправки"));
    // Three detail requests means AT0009 was still fetched despite its long title, while the entry
    // whose code is over the bound got no request at all.
    EXPECT_EQ(f.requestsTo("/lady/browse.php").size(), 3u);  // none for the code over its bound
    f.tick({0, 1});
    EXPECT_EQ(f.app->first().state.selectedTemplateCount, 2);
}

// Ticks rows 0 and 2, then unticks row 0 in the view and calls templateTicked, after which the
// count follows the boxes: 2, then 1.
TEST(TemplatesE2E, TicksAndUnticksCountRows)
{
    EngineFixture f;
    f.loginAndGetTemplates();
    f.tick({0, 2});
    EXPECT_EQ(f.app->first().state.selectedTemplateCount, 2);
    f.view.tick(0, false);
    f.app->first().templateTicked();
    EXPECT_EQ(f.app->first().state.selectedTemplateCount, 1);
}

// With no templates, templatesRequested is cleared so the list can be asked for again and the
// button comes back. button1 stays disabled, no detail page is requested, and the profile's table
// file is still written.
TEST(TemplatesE2E, NoneFoundEnablesTheButtonAgain)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.templates.clear();
    EngineFixture f(scenario);
    f.loginAndGetTemplates();
    EXPECT_EQ(f.logLines().last(), QStringLiteral("шаблоны не найдены."));
    EXPECT_FALSE(f.app->first().state.templatesRequested);
    EXPECT_TRUE(f.view.getTemplatesEnabled);
    EXPECT_FALSE(f.view.button1Enabled);
    EXPECT_TRUE(f.requestsTo("/lady/browse.php").empty());
    EXPECT_TRUE(QFileInfo::exists(f.app->first().store().tableFile(QStringLiteral("C100200"))));
}

// Cyrillic text and embedded double quotes in titles must reach the row text unchanged; the quoted
// title is checked only by its prefix.
TEST(TemplatesE2E, CyrillicAndQuotedTitlesComeOutRight)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.templates = {{"AT0010", "A - Mail category", "Привет, Ирина! Роза для Вас", 1},
                          {"AT0011", "B - Virtual Gift category", "A \"special\" gift", 1}};
    EngineFixture f(scenario);
    f.loginAndGetTemplates();
    ASSERT_EQ(f.view.templates.size(), 2);
    EXPECT_EQ(f.view.templates[0], QStringLiteral("Привет, Ирина! Роза для Вас (TYPE: A, NAME: AT0010)"));
    EXPECT_TRUE(f.view.templates[1].startsWith(QStringLiteral("A \"special\" gift")));
    // The quoted title has its row: ticking it counts.
    f.tick({1});
    EXPECT_EQ(f.app->first().state.selectedTemplateCount, 1);
}

// One template whose list row carries two title cells (the last field, 2) gives two view rows.
TEST(TemplatesE2E, TwoTitleCellsGiveTwoTemplates)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.templates = {{"AT0001", "A - Mail category", "Hello there", 2}};
    EngineFixture f(scenario);
    f.loginAndGetTemplates();
    EXPECT_EQ(f.view.templates.size(), 2);
}

// brokenTemplateRow makes the site serve a short row. The login is typed by hand and getTemplates
// is called, so exactly one error prefixed "get-templates: " appears. The three rows found before
// the short one stay, and templatesRequested remains set.
TEST(TemplatesE2E, ShortRowEndsTheRetrievalAndKeepsWhatWasFound)
{
    auto scenario = EngineFixture::defaultScenario();
    scenario.brokenTemplateRow = true;
    EngineFixture f(scenario);
    f.view.setProfileId(QStringLiteral("C100200"));
    f.view.setPassword(QStringLiteral("secret"));
    f.view.setCaptchaCode(QStringLiteral("4711"));
    f.getTemplates();
    ASSERT_EQ(f.view.errors.size(), 1);
    EXPECT_TRUE(f.view.errors[0].startsWith(QStringLiteral("get-templates: ")));
    EXPECT_EQ(f.view.templates.size(), 3);
    EXPECT_TRUE(f.app->first().state.templatesRequested);
}

// A second login and retrieval empties the table, so the earlier three ticks count 0 and only the
// new tick counts.
TEST(TemplatesE2E, SecondRetrievalStartsFromAnEmptyTable)
{
    EngineFixture f;
    f.loginAndGetTemplates();
    f.tick({0, 1, 2});
    f.loginAndGetTemplates();
    EXPECT_EQ(f.app->first().state.selectedTemplateCount, 0);
    f.tick({1});
    EXPECT_EQ(f.app->first().state.selectedTemplateCount, 1);
}

// The gate holds the first retrieval's login request. A second Enter (character 13) while it waits
// returns false and starts nothing, so after the gate opens there was one login request and three
// templates.
TEST(TemplatesE2E, EnterDuringARetrievalStartsNoSecondOne)
{
    EngineFixture f;
    f.site.closeGate("/lady/login.php");
    f.typeLogin();
    EXPECT_TRUE(f.app->first().captchaCodeKey(QChar(13)));
    ASSERT_TRUE(waitUntil([&f] { return f.site.waitingAtGate("/lady/login.php") > 0; }));
    EXPECT_FALSE(f.app->first().captchaCodeKey(QChar(13)));
    f.site.openGate("/lady/login.php");
    f.waitTask(TaskName::retrieval);
    EXPECT_EQ(f.requestsTo("/lady/login.php").size(), 1u);
    EXPECT_EQ(f.view.templates.size(), 3);
}

// The profile id is changed in the view while the list page is held at its gate. Every detail
// request and the table file still use C100200, and no table appears for the newly typed id.
TEST(TemplatesE2E, TheRetrievalKeepsTheProfileItBeganWith)
{
    EngineFixture f;
    f.site.closeGate("/lady/admire_tpl.php");
    f.typeLogin();
    ASSERT_TRUE(f.app->first().getTemplates());
    ASSERT_TRUE(waitUntil([&f] { return f.site.waitingAtGate("/lady/admire_tpl.php") > 0; }));
    f.view.profileIdText = QStringLiteral("C999999");  // typed while the retrieval runs
    f.site.openGate("/lady/admire_tpl.php");
    f.waitTask(TaskName::retrieval);
    const auto details = f.requestsTo("/lady/browse.php");
    ASSERT_EQ(details.size(), 3u);
    for (const auto &r : details)
        EXPECT_NE(r.target.find("womanid=C100200&"), std::string::npos) << r.target;
    EXPECT_TRUE(QFileInfo::exists(f.app->first().store().tableFile(QStringLiteral("C100200"))));
    EXPECT_FALSE(QFileInfo::exists(f.app->first().store().tableFile(QStringLiteral("C999999"))));
}

// Closing the app deletes the table file that the retrieval wrote for the profile.
TEST(TemplatesE2E, ClosingRemovesTheProfilesTable)
{
    EngineFixture f;
    f.loginAndGetTemplates();
    const QString file = f.app->first().store().tableFile(QStringLiteral("C100200"));
    ASSERT_TRUE(QFileInfo::exists(file));
    f.app->close();
    EXPECT_FALSE(QFileInfo::exists(file));
}
