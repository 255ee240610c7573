// The simulated site as a client sees it over the wire.

#include "demo_site.h"
#include "wait_until.h"

#include <httplib.h>

#include <QImage>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QFile>
#include <functional>
#include <future>
#include <map>
#include <gtest/gtest.h>
#include <tuple>

namespace {

// Declared on every POST a Browser makes; the recording test checks that the site keeps this
// header value as sent.
const char *const formType = "application/x-www-form-urlencoded";

// Two men, two templates of categories A and B, an update manifest and one file. The tests below
// change fields of a copy before building a site from it.
demo::Scenario smallScenario()
{
    demo::Scenario s;
    s.men = {{"John Smith", "M1001", true}, {"Peter Brown", "M1002", false}};
    s.templates = {{"AT0001", "A - Mail category", "Hello there", 1},
                   {"AT0002", "B - Virtual Gift category", "A rose for you", 1}};
    s.manifestXml = "<doc><program name=\"Velarion\"><file>http://x/velarion</file></program></doc>";
    s.files["/files/velarion"] = "new build";
    return s;
}

// One client of the site with its own cookie, as one lady's browser.
struct Browser {
    // Each Browser has its own client, so its connection and cookie are never shared with another
    // Browser.
    httplib::Client client;
    // The name=value part of the site's Set-Cookie, empty until login; headers() sends a Cookie
    // only when it is set.
    std::string cookie;
    std::string profile = "C100200";  // the womanid its letters carry

    explicit Browser(int port) : client("127.0.0.1", port) {}

    httplib::Headers headers() const { return cookie.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", cookie}}; }
    httplib::Result get(const std::string &target) { return client.Get(target.c_str(), headers()); }
    httplib::Result post(const std::string &path, const std::string &body)
    {
        return client.Post(path.c_str(), headers(), body, formType);
    }
    // A 302 means the login was accepted. On failure the ASSERTs return from login early and leave
    // the old cookie and profile in place; the calling test has failed by then. authcode 4711 is
    // the code the site takes in these tests, while 1111 is refused.
    void login(const std::string &profileId = "C100200", const std::string &password = "secret")
    {
        auto res = post("/lady/login.php", "profileid=" + profileId + "&password=" + password + "&authcode=4711");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 302);
        const std::string setCookie = res->get_header_value("Set-Cookie");
        // Everything after the first ';' is a cookie attribute and is dropped. With no ';', find
        // gives npos and the whole header is kept.
        cookie = setCookie.substr(0, setCookie.find(';'));
        profile = profileId;
    }
    // The three requests of one admirer mail; returns the confirmation page, or the page that
    // ended the dialogue early.
    std::string sendMail(const std::string &man, const std::string &code, const std::string &category)
    {
        // The same fields go to the preview and, with the refid added, to the confirmation.
        const std::string fields =
            "do=template&at_code=" + code + "&manid=" + man + "&admire_category=" + category + "&womanid=" + profile;
        auto form = get("/lady/send_letter.php?admire_category=" + category + "&at_code=" + code + "&manid=" + man +
                        "&womanid=" + profile);
        // A letter form without a link to the preview means the site ended the dialogue at the
        // first step. In that case its page is the result, or "no answer" when nothing came back.
        if (!form || form->body.find("send_letter_preview.php") == std::string::npos)
            return form ? form->body : "no answer";
        auto preview = post("/lady/send_letter_preview.php", fields);
        if (!preview)
            return "no answer";
        // 18 is the length of the marker name=refid value=", so the refid runs from just after it
        // to the next quote.
        const size_t at = preview->body.find("name=refid value=\"");
        if (at == std::string::npos)
            return preview->body;
        const std::string refid = preview->body.substr(at + 18, preview->body.find('"', at + 18) - at - 18);
        auto sent = post("/lady/admire_send2.php", fields + "&refid=" + refid);
        return sent ? sent->body : "no answer";
    }
};

// Held in a base listed before Browser so that the site is built first. Bases are initialised in
// declaration order, which lets Site pass the port from site.start(0) to Browser.
struct SiteHolder {
    demo::DemoSite site;
    explicit SiteHolder(demo::Scenario s) : site(std::move(s)) {}
};

// The site with a first browser; further ones come with Browser(site.port()).
struct Site : SiteHolder, Browser {
    // start(0) returns the port the first Browser connects to.
    explicit Site(demo::Scenario s = smallScenario()) : SiteHolder(std::move(s)), Browser(site.start(0)) {}
};

bool contains(const std::string &page, const std::string &text)
{
    return page.find(text) != std::string::npos;
}

// The code of the answer text a page holds (the highest when several), or -1.
int answerCode(const std::string &page)
{
    // Checks the codes 0 to 7 in turn, so a page holding the texts of 0 and 4 gives 4; the result
    // is -1 when the page holds none of them.
    int answer = -1;
    for (int c = 0; c <= 7; ++c) {
        if (contains(page, demo::DemoSite::answerText(c)))
            answer = c;
    }
    return answer;
}

TEST(DemoSite, CaptchaIsAPngOfTheCodeSize)
{
    Site s;
    auto res = s.get("/gif_auth.php?sid=0&id=login");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
    ASSERT_GE(res->body.size(), 8u);
    // The eight bytes of the PNG signature are checked before Qt decodes the body and its size is
    // compared.
    EXPECT_EQ(res->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(res->body), "PNG"));
    EXPECT_EQ(image.size(), QSize(71, 22));
}

TEST(DemoSite, LoginAnswersAsTheSiteDoesAndGuardsTheLadyPages)
{
    Site s;
    // Without a session, a lady page redirects to the login page instead of answering.
    auto noSession = s.post("/lady/online.php", "age1=18&age2=99&button=Search");
    ASSERT_TRUE(noSession);
    EXPECT_EQ(noSession->status, 302);
    EXPECT_EQ(noSession->get_header_value("Location"), "/lady/login.php");

    auto wrongCode = s.post("/lady/login.php", "profileid=C100200&password=nope&authcode=1111");
    ASSERT_TRUE(wrongCode);
    EXPECT_TRUE(contains(wrongCode->body, "Please enter the correct verification code!"));
    auto wrongPassword = s.post("/lady/login.php", "profileid=C100200&password=nope&authcode=4711");
    ASSERT_TRUE(wrongPassword);
    EXPECT_TRUE(contains(wrongPassword->body, "Invalid password or profile ID"));
    // A wrong password given with the right code gets only the password message.
    EXPECT_FALSE(contains(wrongPassword->body, "verification code"));

    s.login();
    auto landing = s.get("/lady/online.php");
    ASSERT_TRUE(landing);
    EXPECT_EQ(landing->status, 200);
    EXPECT_EQ(landing->get_header_value("Content-Type"), "text/html; charset=windows-1251");
    // The search for ages 25 to 40 lists M1001 with his small photo; no photo of M1002 appears,
    // and the page holds a hidden info_f block.
    auto men = s.post("/lady/online.php", "age1=25&age2=40&button=Search");
    ASSERT_TRUE(men);
    EXPECT_TRUE(contains(men->body, "<div class=info_f><b>John Smith</b><br>M1001<br>"));
    EXPECT_TRUE(contains(men->body, "/photos/men/small/M1001_1.jpg"));
    EXPECT_FALSE(contains(men->body, "M1002_1.jpg"));
    EXPECT_TRUE(contains(men->body, "class=\"info_f hidden\""));

    // After logout the same cookie no longer opens lady pages.
    s.get("/lady/logout.php");
    auto afterLogout = s.get("/lady/admire_tpl.php");
    ASSERT_TRUE(afterLogout);
    EXPECT_EQ(afterLogout->status, 302);
}

TEST(DemoSite, RecordsRequestsWithTheFormDecodedInOrder)
{
    Site s;
    // The password is percent-encoded: %D0%B4 is the UTF-8 of "д", '+' is a space, and %26, %3D
    // and %2B are '&', '=' and '+'. It therefore decodes to "д a&b=c+", with the field order kept.
    s.post("/lady/login.php", "profileid=C100200&password=%D0%B4+a%26b%3Dc%2B&authcode=4711");
    const auto requests = s.site.requests();
    // The login POST is the only request so far, so exactly one is recorded.
    ASSERT_EQ(requests.size(), 1u);
    const demo::RecordedRequest &r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/lady/login.php");
    // Header names are recorded in lower case, and no remote_addr entry is added among them.
    EXPECT_EQ(r.headers.at("content-type"), formType);
    EXPECT_EQ(r.headers.count("remote_addr"), 0u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"profileid", "C100200"}, {"password", "д a&b=c+"}, {"authcode", "4711"}};
    EXPECT_EQ(r.form, expected);
    EXPECT_FALSE(r.https);

    // For a GET the query is kept apart, while target holds the path and query together.
    s.get("/lady/browse.php?womanid=C100200&at_code=AT0001");
    const auto later = s.site.requests();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1].query, "womanid=C100200&at_code=AT0001");
    EXPECT_EQ(later[1].target, "/lady/browse.php?womanid=C100200&at_code=AT0001");
}

TEST(DemoSite, TemplatePagesCarryCodeCategoryAndUtf8Title)
{
    auto scenario = smallScenario();
    // A UTF-8 title must appear unchanged on the template's detail page.
    scenario.templates[0].title = "Привет";
    Site s(scenario);
    s.login();
    auto list = s.get("/lady/admire_tpl.php");
    ASSERT_TRUE(list);
    EXPECT_TRUE(contains(list->body, "<tr align=center bgcolor=#ffffff><td class=emf bgcolor=#ffffff align=center><a "
                                     "href=\"/lady/browse.php?womanid=C100200&at_code=AT0001\" target=_blank>AT0001</a></td>"));
    EXPECT_TRUE(contains(list->body, "<td class=emf bgcolor=#ffffff align=center>B - Virtual Gift category</td>"));
    auto detail = s.get("/lady/browse.php?womanid=C100200&at_code=AT0001");
    ASSERT_TRUE(detail);
    EXPECT_TRUE(contains(detail->body, "Template Title:<font class=color_grey>Привет</font>&nbsp;&nbsp;&nbsp; Template Category"));
}

TEST(DemoSite, SendingDialogueRecordsTheMailAndAppliesQuotas)
{
    auto scenario = smallScenario();
    // One A mail a day, and the already-sent answer turned on.
    scenario.quotaA = 1;
    scenario.alreadySentAnswer = true;
    Site s(scenario);
    s.login();
    // The first A mail is sent and recorded with the man, template, category, profile and a refid
    // the site gave.
    EXPECT_TRUE(contains(s.sendMail("M1001", "AT0001", "A"), demo::DemoSite::answerText(0)));
    const auto sent = s.site.sentMails();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].manId, "M1001");
    EXPECT_EQ(sent[0].code, "AT0001");
    EXPECT_EQ(sent[0].category, "A");
    EXPECT_EQ(sent[0].womanId, "C100200");
    EXPECT_FALSE(sent[0].refid.empty());

    // A second A mail, even to another man, exceeds the quota of one. A B mail to M1001 is refused
    // because he already has a mail from this lady.
    EXPECT_TRUE(contains(s.sendMail("M1002", "AT0001", "A"),
                         "You have exceeded the daily quota of sending the \"A - Mail category\" admirer mail."));
    EXPECT_TRUE(contains(s.sendMail("M1001", "AT0002", "B"), "The admirer mail has been sent to the gentleman already"));
    // A confirmation with a refid the site never gave is not understood.
    auto forged = s.post("/lady/admire_send2.php",
                         "do=template&at_code=AT0002&manid=M1002&admire_category=B&womanid=C100200&refid=x");
    ASSERT_TRUE(forged);
    EXPECT_FALSE(contains(forged->body, demo::DemoSite::answerText(0)));
    // The forged confirmation adds no mail.
    EXPECT_EQ(s.site.sentMails().size(), 1u);
}

// By default the site keeps the real one's rules: one mail per man, a man's daily limit, the
// profile's maximum. A scenario turns each off.
struct RuleCase {
    const char *name;
    // Edits the scenario before the site is built from it.
    std::function<void(demo::Scenario &)> change;
    std::vector<int> answers;  // of three mails: M1001 A, M1001 B, M1002 A
};

class SiteRules : public ::testing::TestWithParam<RuleCase> {};

// M1002 has two mails today before the change. With the defaults, the answers are {0, 4, 0}: the B
// mail to M1001 gets 4 because he already has a mail. With manDailyLimit 2, M1002 is at his limit
// and gets 1. With profileMax 1, only the first mail goes and the next two get 2. With every rule
// off, all three are sent.
TEST_P(SiteRules, AnswerAsTheRealSiteUnlessTurnedOff)
{
    auto scenario = smallScenario();
    scenario.men[1].receivedToday = 2;
    // The change must come before Site, which takes the scenario by value.
    GetParam().change(scenario);
    Site s(scenario);
    s.login();
    const std::vector<std::tuple<std::string, std::string, std::string>> mails = {
        {"M1001", "AT0001", "A"}, {"M1001", "AT0002", "B"}, {"M1002", "AT0001", "A"}};
    std::vector<int> answers;
    for (const auto &[man, code, category] : mails)
        answers.push_back(answerCode(s.sendMail(man, code, category)));
    EXPECT_EQ(answers, GetParam().answers);
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, SiteRules,
    ::testing::Values(RuleCase{"realistic", [](demo::Scenario &) {}, {0, 4, 0}},
                      RuleCase{"manLimitReached", [](demo::Scenario &s) { s.manDailyLimit = 2; }, {0, 4, 1}},
                      RuleCase{"profileMaximum", [](demo::Scenario &s) { s.profileMax = 1; }, {0, 2, 2}},
                      RuleCase{"allOff",
                               [](demo::Scenario &s) {
                                   s.alreadySentAnswer = false;
                                   s.manDailyLimit = -1;
                                   s.profileMax = -1;
                               },
                               {0, 0, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

// The first account C100200 / "secret" and a second one, C100201 / "secret2", without limits of
// their own; a third man.
demo::Scenario twoAccountScenario()
{
    // accounts lists only the extra accounts; allAccounts puts the first one, built from the
    // top-level fields, ahead of them.
    auto scenario = smallScenario();
    scenario.men.push_back({"Ivan Petrov", "M1003", true});
    scenario.accounts = {demo::Account{"C100201", "secret2"}};
    return scenario;
}

struct LoginCase {
    const char *name;
    const char *profileId;
    const char *password;
    bool accepted;
};

// Without this, gtest would print a failing parameter as raw bytes; the name is enough to find the
// row.
void PrintTo(const LoginCase &c, std::ostream *os)
{
    *os << c.name;
}

class AccountLogin : public ::testing::TestWithParam<LoginCase> {};

// A login is accepted only for a listed profile with its own password, and then answered by a
// redirect with a cookie. Anything else gets a 200 page with the error and no cookie.
TEST_P(AccountLogin, TakesOnlyTheAccountsOwnPassword)
{
    const LoginCase &c = GetParam();
    Site s(twoAccountScenario());
    auto res = s.post("/lady/login.php", std::string("profileid=") + c.profileId + "&password=" + c.password +
                                             "&authcode=4711");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.accepted ? 302 : 200);
    EXPECT_EQ(res->has_header("Set-Cookie"), c.accepted);
    EXPECT_EQ(contains(res->body, "Invalid password or profile ID"), !c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    TwoAccounts, AccountLogin,
    ::testing::Values(LoginCase{"first", "C100200", "secret", true}, LoginCase{"second", "C100201", "secret2", true},
                      LoginCase{"secondWithWrongPassword", "C100201", "nope", false},
                      LoginCase{"secondWithFirstsPassword", "C100201", "secret", false},
                      LoginCase{"firstWithSecondsPassword", "C100200", "secret2", false},
                      LoginCase{"unknownProfile", "C100202", "secret2", false}),
    [](const auto &info) { return std::string(info.param.name); });

// One mail in a two-lady sequence, and the answer code its page must hold.
struct MailStep {
    int lady;  // 0 the first account's browser, 1 the second's
    const char *man;
    const char *code;
    const char *category;
    int answer;
};

struct AccountsCase {
    const char *name;
    std::function<void(demo::Scenario &)> change;
    std::vector<MailStep> steps;
};

void PrintTo(const AccountsCase &c, std::ostream *os)
{
    *os << c.name;
}

class TwoAccountsAtOnce : public ::testing::TestWithParam<AccountsCase> {};

// Both ladies logged in at once, each with her own session; the limits of one do not touch the
// other's, but the man's daily limit counts the mails of both.
TEST_P(TwoAccountsAtOnce, KeepEachAccountsOwnLimits)
{
    auto scenario = twoAccountScenario();
    GetParam().change(scenario);
    Site s(scenario);
    s.login();
    // Its own client and cookie give the second lady a session separate from the first lady's.
    Browser second(s.site.port());
    second.login("C100201", "secret2");
    Browser *const ladies[] = {&s, &second};
    std::vector<std::pair<std::string, std::string>> expectedSent;  // man, lady
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const MailStep &step = GetParam().steps[i];
        Browser &lady = *ladies[step.lady];
        EXPECT_EQ(answerCode(lady.sendMail(step.man, step.code, step.category)), step.answer) << "step " << i;
        // Only answer 0 means a mail went out. The site's sentMails must list exactly those mails,
        // in send order, by man and lady.
        if (step.answer == 0)
            expectedSent.emplace_back(step.man, lady.profile);
    }
    std::vector<std::pair<std::string, std::string>> sent;
    for (const demo::SentMail &m : s.site.sentMails())
        sent.emplace_back(m.manId, m.womanId);
    EXPECT_EQ(sent, expectedSent);
}

// Answer codes seen in these rows: 3 for the A quota, 6 for the B quota, 2 for the profile
// maximum, 4 when this lady already sent to the man, and 1 for the man's daily limit.
INSTANTIATE_TEST_SUITE_P(
    Limits, TwoAccountsAtOnce,
    ::testing::Values(
        AccountsCase{"quotaAPerAccount",
                     [](demo::Scenario &s) {
                         // The top-level quota belongs to the first account; accounts[0] is the
                         // second one, C100201.
                         s.quotaA = 1;
                         s.accounts[0].quotaA = 1;
                     },
                     {{0, "M1001", "AT0001", "A", 0},
                      {0, "M1002", "AT0001", "A", 3},
                      {1, "M1002", "AT0001", "A", 0},
                      {1, "M1001", "AT0001", "A", 3}}},
        AccountsCase{"quotaBPerAccount",
                     [](demo::Scenario &s) {
                         s.quotaB = 1;
                         s.accounts[0].quotaB = 1;
                     },
                     {{0, "M1001", "AT0002", "B", 0},
                      {1, "M1001", "AT0002", "B", 0},
                      {1, "M1002", "AT0002", "B", 6},
                      {0, "M1002", "AT0002", "B", 6}}},
        AccountsCase{"profileMaxPerAccount",
                     [](demo::Scenario &s) {
                         // The first lady may send one mail and the second lady two, so the second
                         // lady's third mail is refused.
                         s.profileMax = 1;
                         s.accounts[0].profileMax = 2;
                     },
                     {{0, "M1001", "AT0001", "A", 0},
                      {0, "M1002", "AT0002", "B", 2},
                      {1, "M1001", "AT0002", "B", 0},
                      {1, "M1002", "AT0001", "A", 0},
                      {1, "M1003", "AT0001", "A", 2}}},
        AccountsCase{"alreadySentPerLady",
                     [](demo::Scenario &) {},
                     {{0, "M1001", "AT0001", "A", 0},
                      {1, "M1001", "AT0001", "A", 0},
                      {0, "M1001", "AT0002", "B", 4},
                      {1, "M1001", "AT0002", "B", 4}}},
        AccountsCase{"manLimitAcrossLadies",
                     [](demo::Scenario &s) {
                         // M1002 has one mail today. The first lady's mail brings him to the limit
                         // of two, so the second lady's mail is refused.
                         s.manDailyLimit = 2;
                         s.men[1].receivedToday = 1;
                     },
                     {{0, "M1002", "AT0001", "A", 0}, {1, "M1002", "AT0001", "A", 1}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DemoSite, SessionsOfTwoAccountsNeverMix)
{
    Site s(twoAccountScenario());
    s.login();
    Browser second(s.site.port());
    second.login("C100201", "secret2");

    auto firstList = s.get("/lady/admire_tpl.php");
    auto secondList = second.get("/lady/admire_tpl.php");
    ASSERT_TRUE(firstList && secondList);
    EXPECT_TRUE(contains(firstList->body, "womanid=C100200&at_code=AT0001"));
    EXPECT_TRUE(contains(secondList->body, "womanid=C100201&at_code=AT0001"));
    EXPECT_TRUE(contains(secondList->body, "Lady ID: <b>C100201</b>"));
    // The second lady's list never names the first profile.
    EXPECT_FALSE(contains(secondList->body, "C100200"));

    // The second lady's session with the first lady's womanid, at each step of the dialogue.
    const std::string foreignFields = "do=template&at_code=AT0001&manid=M1001&admire_category=A&womanid=C100200";
    // Each of the three steps sent with the first lady's womanid is answered by a redirect to
    // login, and the site counts three such refusals.
    auto form = second.get("/lady/send_letter.php?admire_category=A&at_code=AT0001&manid=M1001&womanid=C100200");
    auto preview = second.post("/lady/send_letter_preview.php", foreignFields);
    // Her own preview gives a refid the site did issue, so the confirmation below is refused on
    // the womanid alone.
    auto ownPreview = second.post("/lady/send_letter_preview.php",
                                  "do=template&at_code=AT0001&manid=M1001&admire_category=A&womanid=C100201");
    ASSERT_TRUE(form && preview && ownPreview);
    const size_t at = ownPreview->body.find("name=refid value=\"");
    ASSERT_NE(at, std::string::npos);
    const std::string refid = ownPreview->body.substr(at + 18, ownPreview->body.find('"', at + 18) - at - 18);
    auto confirmation = second.post("/lady/admire_send2.php", foreignFields + "&refid=" + refid);
    ASSERT_TRUE(confirmation);
    for (const httplib::Result *refused : {&form, &preview, &confirmation}) {
        EXPECT_EQ((*refused)->status, 302);
        EXPECT_EQ((*refused)->get_header_value("Location"), "/lady/login.php");
    }
    EXPECT_EQ(s.site.foreignProfileRefusals(), 3);
    // Nor does the first lady's session confirm what the second one previewed.
    auto borrowed = s.post("/lady/admire_send2.php", foreignFields + "&refid=" + refid);
    ASSERT_TRUE(borrowed);
    // No answer text comes back, and no mail is recorded.
    EXPECT_EQ(answerCode(borrowed->body), -1);
    EXPECT_TRUE(s.site.sentMails().empty());

    // A refusal ends no session.
    EXPECT_EQ(answerCode(second.sendMail("M1001", "AT0001", "A")), 0);
    // The first lady's mail to the same man also goes out, since already-sent is counted per lady.
    EXPECT_EQ(answerCode(s.sendMail("M1001", "AT0001", "A")), 0);

    second.get("/lady/logout.php");
    auto secondAfterLogout = second.get("/lady/admire_tpl.php");
    auto firstAfterLogout = s.get("/lady/admire_tpl.php");
    ASSERT_TRUE(secondAfterLogout && firstAfterLogout);
    EXPECT_EQ(secondAfterLogout->status, 302);
    // Logging the second lady out leaves the first lady's session open.
    EXPECT_EQ(firstAfterLogout->status, 200);

    // Every request carries the profile of the session it came with; a logged-out one none.
    std::map<std::string, std::string> profileOfCookie = {{s.cookie, "C100200"}, {second.cookie, "C100201"}};
    std::map<std::string, int> perProfile;
    for (const demo::RecordedRequest &r : s.site.requests()) {
        const auto cookie = r.headers.find("cookie");
        // A request without a cookie expects no profile; operator[] gives an empty profile for a
        // cookie not in the map.
        const std::string expected = cookie == r.headers.end() ? std::string() : profileOfCookie[cookie->second];
        EXPECT_EQ(r.sessionProfile, expected) << r.target;
        ++perProfile[r.sessionProfile];
        // Cleared only after the logout request itself is checked, because the logout still
        // carries the second profile. Her later page then expects none.
        if (r.path == "/lady/logout.php")
            profileOfCookie[second.cookie].clear();
    }
    const std::map<std::string, int> expectedCounts = {
        {"", 3},          // the two logins, the second lady's page after her logout
        {"C100200", 6},   // list, borrowed confirmation, one mail, the page after the other's logout
        {"C100201", 9}};  // list, four refused or own steps, one mail, the logout
    EXPECT_EQ(perProfile, expectedCounts);
}

TEST(DemoSite, DemoScenarioHasTwoAccountsWithSmallQuotas)
{
    // allAccounts includes the first account built from the top-level fields.
    const std::vector<demo::Account> accounts = demo::DemoSite::demoScenario().allAccounts();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].profileId, "C100200");
    EXPECT_EQ(accounts[0].password, "secret");
    EXPECT_EQ(accounts[1].profileId, "C100201");
    EXPECT_EQ(accounts[1].password, "secret2");
    // Each account has quotas of zero or more, not the -1 the loader fills in when none is given.
    for (const demo::Account &a : accounts) {
        EXPECT_GE(a.quotaA, 0) << a.profileId;
        EXPECT_GE(a.quotaB, 0) << a.profileId;
    }
}

TEST(DemoSite, RecordsTheAnswerThatEndedEachDialogue)
{
    auto scenario = smallScenario();
    // Each entry is a stage and a code for that man's dialogues.
    scenario.manAnswers["M1002"] = {2, 5};
    scenario.manAnswers["M1003"] = {1, -1};  // an unknown letter form: the program would go on
    scenario.manAnswers["M1004"] = {3, -2};
    Site s(scenario);
    s.login();
    // The last mail repeats M1001, who already has this lady's mail.
    for (const char *man : {"M1001", "M1002", "M1003", "M1004", "M1001"})
        s.sendMail(man, "AT0001", "A");
    const auto ends = s.site.dialogueEnds();
    std::vector<std::tuple<std::string, int, int>> seen;
    for (const demo::DialogueEnd &e : ends) {
        seen.emplace_back(e.manId, e.stage, e.answer);
        EXPECT_EQ(e.code, "AT0001");
        EXPECT_EQ(e.category, "A");
    }
    // M1001 ends at the third step with 0, and M1002 ends at the preview with 5. M1003 leaves no
    // entry. M1004 ends at the third step with -2, and the repeated M1001 ends at the first step
    // with 4.
    const std::vector<std::tuple<std::string, int, int>> expected = {
        {"M1001", 3, 0}, {"M1002", 2, 5}, {"M1004", 3, -2}, {"M1001", 1, 4}};
    EXPECT_EQ(seen, expected);
}

struct AnswerCase {
    const char *name;
    int stage;
    int code;
};

class SpecialAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(SpecialAnswer, EndsTheDialogueWithThatText)
{
    const AnswerCase &c = GetParam();
    auto scenario = smallScenario();
    scenario.manAnswers["M1002"] = {c.stage, c.code};
    Site s(scenario);
    s.login();
    // Stage 1 is the letter form, 2 the preview and 3 the confirmation; whichever stage is set
    // ends the dialogue with its code's text, and no mail is recorded.
    const std::string page = s.sendMail("M1002", "AT0002", "B");
    EXPECT_TRUE(contains(page, demo::DemoSite::answerText(c.code)));
    EXPECT_TRUE(s.site.sentMails().empty());
}

INSTANTIATE_TEST_SUITE_P(Stages, SpecialAnswer,
                         ::testing::Values(AnswerCase{"letterFormProfileMax", 1, 2}, AnswerCase{"previewManLimit", 2, 1},
                                           AnswerCase{"previewProhibited", 2, 5},
                                           AnswerCase{"confirmationQuotaB", 3, 6},
                                           AnswerCase{"confirmationLadySent", 3, 7}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DemoSite, FaultsAnswer500OrDropTheConnection)
{
    auto scenario = smallScenario();
    // Code -2 at the preview drops the connection, and -3 at the letter form is answered with 500.
    scenario.manAnswers["M1001"] = {2, -2};
    scenario.manAnswers["M1002"] = {1, -3};
    Site s(scenario);
    s.login();
    auto failed = s.get("/lady/send_letter.php?admire_category=A&at_code=AT0001&manid=M1002&womanid=C100200");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    auto dropped = s.post("/lady/send_letter_preview.php",
                          "do=template&at_code=AT0001&manid=M1001&admire_category=A&womanid=C100200");
    // A dropped connection yields a Result without a response.
    EXPECT_FALSE(dropped);
    // The site goes on answering after a drop.
    auto next = s.get("/lady/admire_tpl.php");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

// As Apache with KeepAliveTimeout 5: it says so, keeps a connection within that time, and a
// request that comes on a connection idle that long is dropped unanswered and unrecorded.
TEST(DemoSite, ClosesConnectionsIdleForItsKeepAliveTime)
{
    auto scenario = smallScenario();
    scenario.idleCloseSeconds = 5;
    Site s(scenario);
    // Keep-alive lets the first two requests share one connection.
    s.client.set_keep_alive(true);
    auto first = s.get("/lady/login.php");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->get_header_value("Keep-Alive"), "timeout=5, max=100");
    // letTimePass makes the site count 4.9 s of idleness, within the timeout; a further 5 s exceed
    // it.
    s.site.letTimePass(std::chrono::milliseconds(4900));
    ASSERT_TRUE(s.get("/lady/login.php"));
    s.site.letTimePass(std::chrono::seconds(5));
    EXPECT_FALSE(s.get("/lady/login.php"));
    // The dropped request is counted but not recorded.
    EXPECT_EQ(s.site.idleDrops(), 1);
    const auto r = s.site.requests();
    ASSERT_EQ(r.size(), 2u);
    // The same client port shows that the first two requests shared one connection.
    EXPECT_EQ(r[0].clientPort, r[1].clientPort);
    ASSERT_TRUE(s.get("/lady/login.php"));  // a fresh connection is answered
    EXPECT_EQ(s.site.requests().size(), 3u);
}

TEST(DemoSite, BrokenChunkedMenPageBreaksItsFramingBeforeTheFirstMan)
{
    auto scenario = smallScenario();
    // The first search fails with 500, and the next one is sent chunked with broken framing.
    scenario.menPageFailures = 1;
    scenario.brokenChunkedMenPages = 1;
    Site s(scenario);
    s.login();
    const std::string search = "age1=18&age2=99&button=Search";
    auto failed = s.post("/lady/online.php", search);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    // A raw socket reads the bytes as sent, before any client parses the broken chunks.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(s.site.port()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(QByteArray::fromStdString("POST /lady/online.php HTTP/1.1\r\nHost: x\r\nCookie: " + s.cookie
                                           + "\r\nContent-Type: " + formType + "\r\nContent-Length: "
                                           + std::to_string(search.size()) + "\r\nConnection: close\r\n\r\n" + search));
    QByteArray wire;
    // waitForReadyRead fails once the site closes the connection, which Connection: close asks
    // for; the final readAll takes whatever is left.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        wire += socket.readAll();
    wire += socket.readAll();
    EXPECT_TRUE(wire.contains("\r\nTransfer-Encoding: chunked\r\n"));
    // "zz" is not a hex chunk size, so this is where the framing breaks. The men come after it,
    // and the stream still ends with a last chunk.
    const qsizetype breakAt = wire.indexOf("\r\nzz\r\n");
    ASSERT_GT(breakAt, 0);
    EXPECT_FALSE(wire.left(breakAt).contains("info_f"));
    EXPECT_TRUE(wire.mid(breakAt).contains("M1001"));
    EXPECT_TRUE(wire.endsWith("\r\n0\r\n\r\n"));
    // With both failures used up, the third search is answered whole.
    auto whole = s.post("/lady/online.php", search);
    ASSERT_TRUE(whole);
    EXPECT_NE(whole->body.find("M1001"), std::string::npos);
}

TEST(DemoSite, ServesTheUpdateManifestAndFiles)
{
    Site s;
    auto manifest = s.get("/programs.xml");
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(contains(manifest->body, "<program name=\"Velarion\">"));
    auto file = s.get("/files/velarion");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body, "new build");
    // A path not in files gives 404.
    auto missing = s.get("/files/other");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

// A closed gate: the requests let through are answered at once; the next one is recorded and
// waits for its answer until the test opens the gate, or the site stops.
TEST(DemoSite, AGateHoldsAnswersUntilItOpens)
{
    // Runs once releasing the held request with openGate and once with stop.
    for (const bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "stop" : "open");
        Site s;
        const std::string path = "/files/velarion";
        // One request is let through before the gate holds the next.
        s.site.closeGate(path, 1);
        auto first = s.get(path);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->body, "new build");
        // Sent from another thread with its own Browser, since get blocks until the gate answers.
        auto held = std::async(std::launch::async, [port = s.site.port(), path] { return Browser(port).get(path); });
        ASSERT_TRUE(waitUntil([&] { return s.site.waitingAtGate(path) == 1; }));
        // wait_for with zero time reports that the request is still unanswered.
        EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        // The held request is recorded although it has not been answered yet.
        EXPECT_EQ(s.site.requests().size(), 2u);
        if (byStop) {
            // The future from std::async blocks in its destructor until the request returns, so
            // stop must release the request or this pass stalls at its end.
            s.site.stop();
        } else {
            s.site.openGate(path);
            auto answer = held.get();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->body, "new build");
            EXPECT_EQ(s.site.waitingAtGate(path), 0);
        }
    }
}

struct ScenarioCase {
    const char *name;
    const char *json;
    const char *error;  // a part of the message, or nullptr when the file is good
};

class LoadScenario : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(LoadScenario, ReadsFieldsOrSaysWhatIsWrong)
{
    const ScenarioCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scenario.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.json);
    file.close();
    // For the good file, fields not given keep their defaults. allAccounts lists the first
    // account, built from the top-level fields with their quotaB of 3, before the two listed
    // accounts in order.
    if (!c.error) {
        const demo::Scenario s = demo::DemoSite::loadScenario(path.toStdString());
        EXPECT_EQ(s.captchaCode, "1234");
        ASSERT_EQ(s.men.size(), 2u);
        EXPECT_FALSE(s.men[1].photo);
        ASSERT_EQ(s.templates.size(), 1u);
        EXPECT_EQ(s.templates[0].titleCells, 2);
        EXPECT_EQ(s.manAnswers.at("M2").stage, 2);
        EXPECT_EQ(s.manAnswers.at("M2").code, -2);
        EXPECT_EQ(s.quotaB, 3);
        EXPECT_EQ(s.manDailyLimit, 2);
        EXPECT_EQ(s.men[0].receivedToday, 4);
        EXPECT_TRUE(s.alreadySentAnswer);  // not given: the default
        EXPECT_EQ(s.pathDelayMs.at("/lady/online.php"), 50);
        EXPECT_EQ(s.files.at("/f/a"), "x");
        EXPECT_EQ(s.password, "secret");  // not given: the default
        const std::vector<demo::Account> accounts = s.allAccounts();
        ASSERT_EQ(accounts.size(), 3u);
        EXPECT_EQ(accounts[0].profileId, "C100200");
        EXPECT_EQ(accounts[0].quotaB, 3);
        EXPECT_EQ(accounts[1].profileId, "C2");
        EXPECT_EQ(accounts[1].password, "p2");
        EXPECT_EQ(accounts[1].quotaA, 1);
        EXPECT_EQ(accounts[1].quotaB, -1);  // not given: the default
        EXPECT_EQ(accounts[1].profileMax, 100);
        EXPECT_EQ(accounts[2].quotaB, 0);
        EXPECT_EQ(accounts[2].profileMax, -1);
        return;
    }
    try {
        demo::DemoSite::loadScenario(path.toStdString());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        // The message only has to contain the row's text, which names the JSON path of the bad
        // field, such as accounts[0].password.
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
}

// A listed account may not repeat the first account's top-level profileId, nor the profileId of an
// earlier listed account.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadScenario,
    ::testing::Values(
        ScenarioCase{"good",
                     R"({"captchaCode": "1234", "men": [{"name": "A", "id": "M1", "receivedToday": 4}, {"name": "B", "id": "M2", "photo": false}],
                         "templates": [{"code": "T1", "category": "A - Mail category", "title": "t", "titleCells": 2}],
                         "manAnswers": {"M2": {"stage": 2, "code": -2}}, "quotaB": 3, "manDailyLimit": 2,
                         "pathDelayMs": {"/lady/online.php": 50}, "files": {"/f/a": "x"},
                         "accounts": [{"profileId": "C2", "password": "p2", "quotaA": 1},
                                      {"profileId": "C3", "password": "p3", "quotaB": 0, "profileMax": -1}]})",
                     nullptr},
        ScenarioCase{"notJson", "{\"men\": [", "not valid JSON"},
        ScenarioCase{"notObject", "[1, 2]", "must hold a JSON object"},
        ScenarioCase{"unknownField", R"({"captchaCod": "1"})", "unknown field \"captchaCod\""},
        ScenarioCase{"wrongType", R"({"quotaA": "5"})", "quotaA: must be a whole number"},
        ScenarioCase{"badStage", R"({"manAnswers": {"M1": {"stage": 4, "code": 0}}})", "manAnswers.M1.stage"},
        ScenarioCase{"manWithoutId", R"({"men": [{"name": "A"}]})", "men[0].id: must be a text"},
        ScenarioCase{"accountsNotAList", R"({"accounts": {"profileId": "C2"}})", "accounts: must be a list"},
        ScenarioCase{"accountNotAnObject", R"({"accounts": ["C2"]})", "accounts[0]: must be an object"},
        ScenarioCase{"accountWithoutPassword", R"({"accounts": [{"profileId": "C2"}]})",
                     "accounts[0].password: must be a text"},
        ScenarioCase{"accountWithEmptyId", R"({"accounts": [{"profileId": "", "password": "p"}]})",
                     "accounts[0].profileId: must not be empty"},
        ScenarioCase{"accountUnknownField", R"({"accounts": [{"profileId": "C2", "password": "p", "quota": 1}]})",
                     "accounts[0]: unknown field \"quota\""},
        ScenarioCase{"accountBadQuota", R"({"accounts": [{"profileId": "C2", "password": "p", "quotaB": -2}]})",
                     "accounts[0].quotaB: must be a whole number"},
        ScenarioCase{"accountIsTheFirst", R"({"profileId": "C9", "accounts": [{"profileId": "C9", "password": "p"}]})",
                     "accounts[0].profileId: \"C9\" is already an account"},
        ScenarioCase{"accountTwice",
                     R"({"accounts": [{"profileId": "C2", "password": "p"}, {"profileId": "C2", "password": "q"}]})",
                     "accounts[1].profileId: \"C2\" is already an account"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DemoSite, MissingScenarioFileIsAClearError)
{
    // A file that cannot be read raises a runtime_error, like the other load failures.
    EXPECT_THROW(demo::DemoSite::loadScenario("/nonexistent/scenario.json"), std::runtime_error);
}

TEST(DemoSite, HttpsWithTestCertificatesVerifiesAgainstTheirCa)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    // makeTestCertificates writes ca.pem, server.pem and server.key into the folder.
    demo::makeTestCertificates(folder);
    demo::DemoSite site(smallScenario());
    site.start(0);
    // Plain HTTP is started first; startHttps returns the port that serves HTTPS.
    const int port = site.startHttps(folder + "/server.pem", folder + "/server.key");

    httplib::SSLClient trusting("127.0.0.1", port);
    trusting.set_ca_cert_path((folder + "/ca.pem").c_str());
    // Verification with ca.pem as the trusted CA must succeed, and the request is recorded as
    // HTTPS.
    trusting.enable_server_certificate_verification(true);
    auto res = trusting.Get("/programs.xml");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].https);

    httplib::SSLClient untrusting("127.0.0.1", port);
    untrusting.enable_server_certificate_verification(true);
    untrusting.set_ca_cert_path((folder + "/server.key").c_str());  // no CA in there
    // Without the CA the certificate check fails, and no result comes back.
    EXPECT_FALSE(untrusting.Get("/programs.xml"));
}

} // namespace
