#pragma once
// A whole engine against the simulated site on loopback: a fresh program folder, a recording
// view, and helpers that drive the engine the way the operator does.

#include "core/signal_wait.h"
#include "engine/velarion.h"
#include "demo_site.h"
#include "fake_view.h"
#include "temp_program_dir.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <gtest/gtest.h>
#include <memory>

template<typename Object, typename Signal>
QCoro::Task<bool> waitSignal(Object *object, Signal signal, std::chrono::milliseconds timeout)
{
    co_return co_await signalOrTimeout(object, signal, timeout);
}

class EngineFixture {
public:
    explicit EngineFixture(demo::Scenario scenario = defaultScenario(), Clock clock = systemClock());
    // Against a site that another process serves at siteUrl; the fixture's own site stays stopped.
    EngineFixture(const std::string &siteUrl, demo::Scenario scenario);
    ~EngineFixture();

    static demo::Scenario defaultScenario();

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

    // Types the profile ID, password and captcha code and runs the get-templates action.
    void loginAndGetTemplates();
    // Types the profile ID, password and code without waiting for a captcha.
    void typeLogin();
    // Runs the get-templates action with what is typed and waits for its end.
    void getTemplates();
    // The men search the run makes, listing the men in the view.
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
    std::vector<demo::RecordedRequest> requestsTo(const std::string &path) const;

private:
    void startEngine(const std::string &siteUrl, Clock clock);
};
