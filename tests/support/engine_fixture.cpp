/*
 * Gives the test fixture a whole engine. Each constructor decides whether the fixture's own demo
 * site serves, then hands a site address, clock and time source to startEngine. That builds the
 * engine from the temporary folder's options and links the view to the first profile. The helpers
 * drive that first profile as the operator does and wait on named tasks, signals or memo lines.
 * Tear-down runs in reverse: the view's pointer is cleared, the engine is destroyed, and the site
 * stops last.
 */
#include "engine_fixture.h"

#include "site/men_online.h"


EngineFixture::EngineFixture(demo::Scenario scenario, Clock clock, EngineTime time) : site(std::move(scenario))
{
    // The site starts before the engine because the engine's options take their address from
    // site.baseUrl().
    site.start(0);
    // EngineTime::real picks realTime(); any other value picks the fixture's own virtualTime
    // member, which onVirtualTime() later recognises by its address.
    startEngine(site.baseUrl(), std::move(clock), time == EngineTime::virtualTime ? virtualTime : realTime());
}

EngineFixture::EngineFixture(const std::string &siteUrl, demo::Scenario scenario) : site(std::move(scenario))
{
    // Here the fixture's site holds the scenario but is never started; the engine runs against
    // siteUrl with the system clock on real time.
    startEngine(siteUrl, systemClock(), realTime());
}

EngineFixture::EngineFixture(demo::Scenario scenario, const QString &historyServer) : site(std::move(scenario))
{
    site.start(0);
    startEngine(site.baseUrl(), systemClock(), virtualTime, historyServer);
}

void EngineFixture::startEngine(const std::string &siteUrl, Clock clock, TimeSource &time, const QString &historyServer)
{
    Options options = dir.options();
    options.historyServer = historyServer;
    options.site = QString::fromStdString(siteUrl);
    // This is the loopback address that gui_fixture's deadSite names as one where nothing listens.
    options.updateHost = QStringLiteral("127.0.0.1:9");
    app = std::make_unique<Velarion>(view, options, std::move(clock), time);
    // The pointer is set before start(), so the view already reaches the first profile during
    // start-up.
    view.session = &app->first();
    // A refused start-up only records a test failure; the fixture is still built, so the test goes
    // on.
    if (!app->start())
        ADD_FAILURE() << "start-up refused";
    // The update timer is stopped once start() has returned, so it does not fire on its own during
    // a test.
    app->updateTimer.stop();
}

EngineFixture::~EngineFixture()
{
    // The view's pointer is cleared before the engine is destroyed, so the view is never left
    // pointing into it; the site stops after the engine that talks to it.
    view.session = nullptr;
    app.reset();
    site.stop();
}

demo::Scenario EngineFixture::defaultScenario()
{
    demo::Scenario s;
    s.delayMs = 0;
    s.men = {{"John Smith", "M1001", true}, {"Peter Brown", "M1002", false}, {"Ivan Petrov", "M1003", true}};
    s.templates = {{"AT0001", "A - Mail category", "Hello there", 1},
                   {"AT0002", "B - Virtual Gift category", "A rose for you", 1},
                   {"AT0003", "A - Mail category", "Good morning", 1}};
    s.manifestXml = "<doc></doc>";
    // The mailing tests count passes and sends on a site without limits of its own; a test that
    // tries one of them turns it on.
    s.profileMax = -1;
    s.manDailyLimit = -1;
    s.alreadySentAnswer = false;
    return s;
}

void EngineFixture::loginAndGetTemplates()
{
    // If the ID is already typed, no new captcha is awaited; only the password and code are typed
    // again before the templates are fetched.
    if (view.profileIdText != QStringLiteral("C100200")) {
        view.setProfileId(QStringLiteral("C100200"));
        // As the operator does: the captcha arrives, then the code is typed.
        if (onVirtualTime())
            advance(std::chrono::milliseconds(app->first().captchaTimer.interval()));  // the ID armed it
        // On real time the captcha timer fires by itself; either way this waits up to 10 s of real
        // time for captchaShown.
        if (!waitFor(&ProfileSession::captchaShown, std::chrono::seconds(10)))
            ADD_FAILURE() << "no captcha";
    }
    view.setPassword(QStringLiteral("secret"));
    view.setCaptchaCode(QStringLiteral("4711"));
    getTemplates();
}

void EngineFixture::typeLogin()
{
    view.profileIdText = QStringLiteral("C100200");
    view.passwordText = QStringLiteral("secret");
    view.captchaCodeText = QStringLiteral("4711");
}

void EngineFixture::getTemplates()
{
    if (!app->first().getTemplates())
        ADD_FAILURE() << "get-templates refused";
    waitTask(TaskName::retrieval);
}

QCoro::Task<menArr> EngineFixture::startMenSearch()
{
    // The first callable clears the view's men list, and the second adds each line the search
    // reports.
    const ListSink list{[this] { view.clearMen(); }, [this](const QString &line) { view.addManLine(line); }};
    // The last callable returns true whenever the first profile's mailingActive flag is off.
    return getMenOnline(app->first().site(), app->logFn(), app->first().ageFromText(), app->first().ageToText(), list,
                        [this] { return !app->first().state.mailingActive; });
}

menArr EngineFixture::searchMen()
{
    return run(startMenSearch());
}

void EngineFixture::tick(std::initializer_list<int> lines)
{
    for (int line : lines) {
        // Each line is ticked and reported to the engine before the next one, so the engine sees
        // the ticks one at a time.
        view.tick(line, true);
        app->first().templateTicked();
    }
}

void EngineFixture::runToEnd()
{
    app->first().startOrStopRun();
    waitTask(TaskName::run);
}

void EngineFixture::waitTask(const QString &name)
{
    // Update and close are tasks of the whole engine; every other name is looked up in the first
    // profile's task list.
    const bool ofApplication = name == TaskName::update || name == TaskName::close;
    QCoro::waitFor((ofApplication ? app->tasks() : app->first().tasks()).waitFor(name));
}

QStringList EngineFixture::logLines() const
{
    return view.logMessages();
}

bool EngineFixture::waitForLogLine(const QString &message, std::chrono::milliseconds timeout)
{
    return waitForLogLines(message, 1, timeout);
}

bool EngineFixture::waitForLogLines(const QString &message, int count, std::chrono::milliseconds timeout)
{
    // The test matches whole messages exactly, as logMessages gives them without stamp and
    // profile; with count 2, two identical memo lines are needed.
    return waitUntil([this, &message, count] { return logLines().count(message) >= count; }, timeout);
}

std::vector<demo::RecordedRequest> EngineFixture::requestsTo(const std::string &path) const
{
    std::vector<demo::RecordedRequest> result;
    for (const auto &r : site.requests()) {
        // The path must match exactly, and matching records are copied in the order
        // site.requests() holds them.
        if (r.path == path)
            result.push_back(r);
    }
    return result;
}
