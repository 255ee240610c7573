#pragma once
// A whole engine against the simulated site on loopback: a fresh program folder, a recording
// view, and helpers that drive the engine the way the operator does.

#include "core/signal_wait.h"
#include "core/time_source.h"
#include "engine/velarion.h"
#include "demo_site.h"
#include "fake_view.h"
#include "temp_program_dir.h"
#include "wait_until.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <gtest/gtest.h>
#include <memory>

// Waits for a signal; false when timeout of real time (the test's safety net) passes first.
template<typename Object, typename Signal>
QCoro::Task<bool> waitSignal(Object *object, Signal signal, std::chrono::milliseconds timeout)
{
    co_return co_await signalOrTimeout(object, signal, timeout, nullptr, realTime());
}

// What the engine's pauses, timers and deadlines run on: a virtual time that moves only when the
// test advances it, or real time where a real connection must sit idle for real. The site and the
// test's own waits stay on real time.
enum class EngineTime { real, virtualTime };

class EngineFixture {
public:
    explicit EngineFixture(demo::Scenario scenario = defaultScenario(), Clock clock = systemClock(),
                           EngineTime time = EngineTime::virtualTime);
    // Against a site already serving at siteUrl (the benchmarks' site in a process of its own),
    // on real time; the fixture's own site holds scenario but is not started.
    EngineFixture(const std::string &siteUrl, demo::Scenario scenario);
    // On virtual time, its history also going to the agency's server at historyServer (a
    // postgresql:// address).
    EngineFixture(demo::Scenario scenario, const QString &historyServer);
    ~EngineFixture();

    static demo::Scenario defaultScenario();

    VirtualTime virtualTime;  // the engine's time unless made with EngineTime::real
    TempProgramDir dir;
    demo::DemoSite site;
    FakeView view;
    std::unique_ptr<Velarion> app;

    // Runs a task to its end (tests only: this spins an event loop).
    template<typename T>
    T run(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }
    void run(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }
    // Waits for a signal of the engine or of its first profile; false on time-out.
    template<typename... Args>
    bool waitFor(void (Velarion::*signal)(Args...), std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return QCoro::waitFor(waitSignal(app.get(), signal, timeout));
    }
    template<typename... Args>
    bool waitFor(void (ProfileSession::*signal)(Args...), std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return QCoro::waitFor(waitSignal(&app->first(), signal, timeout));
    }

    bool onVirtualTime() const { return &app->timeSource() == &virtualTime; }
    // Moves the engine's virtual time on; only at a point where the test knows what is due.
    void advance(std::chrono::milliseconds span) { virtualTime.advance(span); }

    // Types the profile ID, password and captcha code and runs the get-templates action.
    void loginAndGetTemplates();
    // Types the profile ID, password and code without waiting for a captcha.
    void typeLogin();
    // Runs the get-templates action with what is typed and waits for its end.
    void getTemplates();
    // The men search the run makes, listing the men in the view: started (it runs on by
    // itself until its first wait), or run to its end.
    QCoro::Task<menArr> startMenSearch();
    menArr searchMen();
    // Ticks the given check-list lines as the operator does.
    void tick(std::initializer_list<int> lines);
    // Presses Start and waits until the run has ended.
    void runToEnd();
    // Waits until the engine's task of that name has ended.
    void waitTask(const QString &name);

    QStringList logLines() const;  // messages of the memo lines (without time stamp and profile)
    // Waits until the memo has a line with that message; false on time-out.
    bool waitForLogLine(const QString &message, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the memo has count lines with that message; false on time-out.
    bool waitForLogLines(const QString &message, int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<demo::RecordedRequest> requestsTo(const std::string &path) const;

private:
    void startEngine(const std::string &siteUrl, Clock clock, TimeSource &time, const QString &historyServer = {});
};
