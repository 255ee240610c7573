// Scenarios: read from JSON (every field by its name, all optional), and the demo's own.

#include "demo_site.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cmath>
#include <set>
#include <stdexcept>

namespace demo {

namespace {

// Every reading error ends here. The message names the place in the JSON and the problem, e.g.
// "scenario accounts[1].profileId: must not be empty". The exception leaves loadScenario, so that
// call returns no scenario at all.
[[noreturn]] void fail(const QString &where, const QString &what)
{
    throw std::runtime_error(QStringLiteral("scenario %1: %2").arg(where, what).toStdString());
}

// Rejects any key that is not in known, so a misspelled field stops the load instead of being
// ignored. Callers run this before reading any value.
void refuseUnknownKeys(const QJsonObject &object, const QStringList &known, const QString &where)
{
    for (const QString &key : object.keys()) {
        if (!known.contains(key))
            fail(where, QStringLiteral("unknown field \"%1\"").arg(key));
    }
}

// An absent key fails here too, because QJsonObject::value gives an undefined value, which is not
// a string. Callers that allow a text to be missing test contains first.
std::string text(const QJsonValue &v, const QString &where)
{
    if (!v.isString())
        fail(where, QStringLiteral("must be a text"));
    return v.toString().toStdString();
}

bool flag(const QJsonValue &v, const QString &where)
{
    if (!v.isBool())
        fail(where, QStringLiteral("must be true or false"));
    return v.toBool();
}

// Accepts only JSON numbers with no fractional part inside low..high inclusive. With 0..10, the
// value 3 passes, while 2.5 (floor 2), 11 and the text "3" all fail. A non-number converts to 0
// but is still refused by the isDouble test.
int whole(const QJsonValue &v, const QString &where, int low, int high)
{
    const double d = v.toDouble();
    if (!v.isDouble() || d != std::floor(d) || d < low || d > high)
        fail(where, QStringLiteral("must be a whole number from %1 to %2").arg(low).arg(high));
    return int(d);
}

QJsonArray array(const QJsonValue &v, const QString &where)
{
    if (!v.isArray())
        fail(where, QStringLiteral("must be a list"));
    return v.toArray();
}

QJsonObject object(const QJsonValue &v, const QString &where)
{
    if (!v.isObject())
        fail(where, QStringLiteral("must be an object"));
    return v.toObject();
}

// Only id is required. Name, photo and receivedToday (0..1000) keep the DemoMan defaults when
// absent. Paths such as "men[2].id" point the error at the element.
DemoMan readMan(const QJsonValue &v, const QString &where)
{
    const QJsonObject o = object(v, where);
    refuseUnknownKeys(o, {QStringLiteral("name"), QStringLiteral("id"), QStringLiteral("photo"), QStringLiteral("receivedToday")},
                      where);
    DemoMan m;
    if (o.contains(QStringLiteral("name")))
        m.name = text(o.value(QStringLiteral("name")), where + QStringLiteral(".name"));
    m.id = text(o.value(QStringLiteral("id")), where + QStringLiteral(".id"));
    if (o.contains(QStringLiteral("photo")))
        m.photo = flag(o.value(QStringLiteral("photo")), where + QStringLiteral(".photo"));
    if (o.contains(QStringLiteral("receivedToday")))
        m.receivedToday = whole(o.value(QStringLiteral("receivedToday")), where + QStringLiteral(".receivedToday"), 0, 1000);
    return m;
}

// Code, category and title are all required; only titleCells (0..10) may be left out.
DemoTemplate readTemplate(const QJsonValue &v, const QString &where)
{
    const QJsonObject o = object(v, where);
    refuseUnknownKeys(o,
                      {QStringLiteral("code"), QStringLiteral("category"), QStringLiteral("title"),
                       QStringLiteral("titleCells")},
                      where);
    DemoTemplate t;
    t.code = text(o.value(QStringLiteral("code")), where + QStringLiteral(".code"));
    t.category = text(o.value(QStringLiteral("category")), where + QStringLiteral(".category"));
    t.title = text(o.value(QStringLiteral("title")), where + QStringLiteral(".title"));
    if (o.contains(QStringLiteral("titleCells")))
        t.titleCells = whole(o.value(QStringLiteral("titleCells")), where + QStringLiteral(".titleCells"), 0, 10);
    return t;
}

// Code is required and may be from -3 to 7; stage, when given, is 1, 2 or 3.
ManAnswer readAnswer(const QJsonValue &v, const QString &where)
{
    const QJsonObject o = object(v, where);
    refuseUnknownKeys(o, {QStringLiteral("stage"), QStringLiteral("code")}, where);
    ManAnswer a;
    if (o.contains(QStringLiteral("stage")))
        a.stage = whole(o.value(QStringLiteral("stage")), where + QStringLiteral(".stage"), 1, 3);
    a.code = whole(o.value(QStringLiteral("code")), where + QStringLiteral(".code"), -3, 7);
    return a;
}

// profileId must be a non-empty text and password a text. Each of the three limits is optional and
// may range from -1 up to one billion.
Account readAccount(const QJsonValue &v, const QString &where)
{
    const QJsonObject o = object(v, where);
    refuseUnknownKeys(o,
                      {QStringLiteral("profileId"), QStringLiteral("password"), QStringLiteral("quotaA"),
                       QStringLiteral("quotaB"), QStringLiteral("profileMax")},
                      where);
    const int big = 1000000000;
    Account a;
    a.profileId = text(o.value(QStringLiteral("profileId")), where + QStringLiteral(".profileId"));
    if (a.profileId.empty())
        fail(where + QStringLiteral(".profileId"), QStringLiteral("must not be empty"));
    a.password = text(o.value(QStringLiteral("password")), where + QStringLiteral(".password"));
    if (o.contains(QStringLiteral("quotaA")))
        a.quotaA = whole(o.value(QStringLiteral("quotaA")), where + QStringLiteral(".quotaA"), -1, big);
    if (o.contains(QStringLiteral("quotaB")))
        a.quotaB = whole(o.value(QStringLiteral("quotaB")), where + QStringLiteral(".quotaB"), -1, big);
    if (o.contains(QStringLiteral("profileMax")))
        a.profileMax = whole(o.value(QStringLiteral("profileMax")), where + QStringLiteral(".profileMax"), -1, big);
    return a;
}

// Read after the first account's own fields, so that a further account cannot take its profile ID.
void readAccounts(const QJsonValue &v, Scenario &s)
{
    const QString key = QStringLiteral("accounts");
    const QJsonArray list = array(v, key);
    // Seeding the set with the top-level profile ID makes a clash with it fail too. With profileId
    // "C100200", a list of "C100201" then "C100200" fails at accounts[1]. Two equal IDs inside the
    // list fail at the second one.
    std::set<std::string> seen = {s.profileId};
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("accounts[%1]").arg(i);
        Account a = readAccount(list[i], where);
        if (seen.count(a.profileId))
            fail(where + QStringLiteral(".profileId"),
                 QStringLiteral("\"%1\" is already an account").arg(QString::fromStdString(a.profileId)));
        seen.insert(a.profileId);
        s.accounts.push_back(std::move(a));
    }
}

// Unknown keys are refused first. Then each present key overwrites its Scenario field, so absent
// keys keep what s held on entry. Lists and maps are cleared before they are filled, so they
// replace earlier contents rather than add to them.
void readScenarioFields(const QJsonObject &o, Scenario &s)
{
    const QStringList known = {
        QStringLiteral("profileId"),  QStringLiteral("password"),         QStringLiteral("captchaCode"),
        QStringLiteral("captchaNotPng"), QStringLiteral("captchaFailures"), QStringLiteral("men"),
        QStringLiteral("decoyBlocks"), QStringLiteral("malformedMenBlock"), QStringLiteral("menPageFailures"),
        QStringLiteral("brokenChunkedMenPages"), QStringLiteral("idleCloseSeconds"),
        QStringLiteral("templates"),  QStringLiteral("brokenTemplateRow"), QStringLiteral("manAnswers"),
        QStringLiteral("quotaA"),     QStringLiteral("quotaB"),           QStringLiteral("profileMax"),
        QStringLiteral("manDailyLimit"), QStringLiteral("alreadySentAnswer"),
        QStringLiteral("sessionEndsAfterMails"), QStringLiteral("delayMs"),   QStringLiteral("pathDelayMs"),
        QStringLiteral("serverThreads"),
        QStringLiteral("manifestXml"), QStringLiteral("files"), QStringLiteral("accounts")};
    refuseUnknownKeys(o, known, QStringLiteral("top level"));
    const int big = 1000000000;
    // Keys come in the object's iteration order, not necessarily the file's. No branch in this
    // loop depends on another, which is why accounts are handled after it.
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString &k = it.key();
        const QJsonValue v = it.value();
        // Ranges limit delayMs and each pathDelayMs entry to 600000 ms (ten minutes) and
        // idleCloseSeconds to 3600 s (one hour). The quota and limit fields also accept -1 besides
        // zero and positive values.
        if (k == u"profileId") s.profileId = text(v, k);
        else if (k == u"password") s.password = text(v, k);
        else if (k == u"captchaCode") s.captchaCode = text(v, k);
        else if (k == u"captchaNotPng") s.captchaNotPng = flag(v, k);
        else if (k == u"captchaFailures") s.captchaFailures = whole(v, k, 0, big);
        else if (k == u"decoyBlocks") s.decoyBlocks = flag(v, k);
        else if (k == u"malformedMenBlock") s.malformedMenBlock = flag(v, k);
        else if (k == u"menPageFailures") s.menPageFailures = whole(v, k, 0, big);
        else if (k == u"brokenChunkedMenPages") s.brokenChunkedMenPages = whole(v, k, 0, big);
        else if (k == u"idleCloseSeconds") s.idleCloseSeconds = whole(v, k, 0, 3600);
        else if (k == u"brokenTemplateRow") s.brokenTemplateRow = flag(v, k);
        else if (k == u"quotaA") s.quotaA = whole(v, k, -1, big);
        else if (k == u"quotaB") s.quotaB = whole(v, k, -1, big);
        else if (k == u"profileMax") s.profileMax = whole(v, k, -1, big);
        else if (k == u"manDailyLimit") s.manDailyLimit = whole(v, k, -1, big);
        else if (k == u"alreadySentAnswer") s.alreadySentAnswer = flag(v, k);
        else if (k == u"sessionEndsAfterMails") s.sessionEndsAfterMails = whole(v, k, 0, big);
        else if (k == u"delayMs") s.delayMs = whole(v, k, 0, 600000);
        else if (k == u"serverThreads") s.serverThreads = whole(v, k, 0, 1000);
        else if (k == u"manifestXml") s.manifestXml = text(v, k);
        else if (k == u"men") {
            s.men.clear();
            const QJsonArray list = array(v, k);
            for (qsizetype i = 0; i < list.size(); ++i)
                s.men.push_back(readMan(list[i], QStringLiteral("men[%1]").arg(i)));
        } else if (k == u"templates") {
            s.templates.clear();
            const QJsonArray list = array(v, k);
            for (qsizetype i = 0; i < list.size(); ++i)
                s.templates.push_back(readTemplate(list[i], QStringLiteral("templates[%1]").arg(i)));
        } else if (k == u"manAnswers") {
            s.manAnswers.clear();
            // Each key becomes a map key as it stands. Errors name it, e.g.
            // "manAnswers.M1004.code".
            const QJsonObject answers = object(v, k);
            for (auto a = answers.begin(); a != answers.end(); ++a)
                s.manAnswers[a.key().toStdString()] = readAnswer(a.value(), k + u'.' + a.key());
        } else if (k == u"pathDelayMs") {
            s.pathDelayMs.clear();
            const QJsonObject delays = object(v, k);
            for (auto d = delays.begin(); d != delays.end(); ++d)
                s.pathDelayMs[d.key().toStdString()] = whole(d.value(), k + u'.' + d.key(), 0, 600000);
        } else if (k == u"files") {
            s.files.clear();
            const QJsonObject files = object(v, k);
            for (auto f = files.begin(); f != files.end(); ++f) {
                // A file key like "/img/a.png" is accepted; "img/a.png" stops the load.
                if (!f.key().startsWith(u'/'))
                    fail(k + u'.' + f.key(), QStringLiteral("a file's path must begin with \"/\""));
                s.files[f.key().toStdString()] = text(f.value(), k + u'.' + f.key());
            }
        }
    }
    // Accounts are read only after the loop, once s.profileId holds its final value. They are
    // cleared first, so a scenario without an "accounts" key ends with none.
    s.accounts.clear();
    if (o.contains(QStringLiteral("accounts")))
        readAccounts(o.value(QStringLiteral("accounts")), s);
}

} // namespace

// The first entry is always built from the top-level login fields, and the extra accounts follow
// in file order. In the demo scenario this gives C100200, then C100201.
std::vector<Account> Scenario::allAccounts() const
{
    std::vector<Account> all = {Account{profileId, password, quotaA, quotaB, profileMax}};
    all.insert(all.end(), accounts.begin(), accounts.end());
    return all;
}

Scenario DemoSite::loadScenario(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("scenario: cannot read " + path + ": " + file.errorString().toStdString());
    // The size is checked before readAll, so a file over 64 MiB (67,108,864 bytes) is refused
    // without being loaded into memory.
    constexpr qint64 maxBytes = 64 * 1024 * 1024;
    if (file.size() > maxBytes)
        throw std::runtime_error("scenario: " + path + " is too large");
    // The offset reported with a parse error is the position in the input where parsing stopped.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("scenario: " + path + " is not valid JSON: " + error.errorString().toStdString() +
                                 " at offset " + std::to_string(error.offset));
    // Valid JSON that is an array or a number still fails here, because every field lives in the
    // top-level object.
    if (!doc.isObject())
        throw std::runtime_error("scenario: " + path + " must hold a JSON object");
    Scenario s;
    readScenarioFields(doc.object(), s);
    return s;
}

// The built-in scenario used without a file has twelve men, six templates in two categories and
// answers for two men. Besides the main account, it holds C100201 with quotaA 4, quotaB 2 and
// profileMax 100, in the field order that allAccounts uses.
Scenario DemoSite::demoScenario()
{
    Scenario s;
    s.profileId = "C100200";
    s.password = "secret";
    s.captchaCode = "4711";
    s.men = {
        {"John Smith", "M1001", true},     {"Peter Brown", "M1002", false},  {"Michael Johnson", "M1003", true},
        {"David Miller", "M1004", true},   {"Robert Wilson", "M1005", false}, {"James Taylor", "M1006", true, 3},
        {"William Anderson", "M1007", true}, {"Richard Thomas", "M1008", true}, {"Thomas Moore", "M1009", false},
        {"Charles Martin", "M1010", true}, {"Daniel White", "M1011", true},  {"Mark Harris", "M1012", true},
    };
    s.templates = {
        {"AT1001", "A - Mail category", "Hello! Let's get acquainted", 1},
        {"AT1002", "A - Mail category", "Привет! Давай познакомимся", 1},
        {"AT1003", "A - Mail category", "Good morning from sunny Odessa", 1},
        {"AT1004", "B - Virtual Gift category", "A rose for you", 1},
        {"AT1005", "B - Virtual Gift category", "Букет ромашек для тебя", 1},
        {"AT1006", "B - Virtual Gift category", "A cup of coffee together?", 1},
    };
    s.manAnswers = {{"M1004", {3, 5}}, {"M1008", {2, 1}}};
    // Small daily quotas, so that a run ends by itself once a pass over the men has used them up
    // (a second pass would only hear "already sent").
    s.quotaA = 5;
    s.quotaB = 3;
    s.accounts = {Account{"C100201", "secret2", 4, 2, 100}};
    s.delayMs = 150;
    s.manifestXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc>\n  <program name=\"Velarion\">\n  </program>\n</doc>\n";
    return s;
}

} // namespace demo
