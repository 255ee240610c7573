#pragma once
// One lady profile at work: its shared state, its own site connection (and so its own cookies),
// its template table, its timers and tasks, the login, template and run handlers of its main
// window, and the record of its run. The application holds any number of them; they share
// nothing mutable, so a failure, Stop, quota or logout of one never touches another.
// The handlers live in files by concern: profile_session.cpp (the object, the log, the state
// refresh, the list handlers, the settings), login_templates.cpp, mailing_handlers.cpp,
// run_records.cpp (the run's history).

#include "core/errors.h"
#include "core/time_source.h"
#include "mailing/mailing_run.h"
#include "mailing/send_mail.h"
#include "core/reporting.h"
#include "history/agency_lists.h"
#include "history/history_store.h"
#include "daily_window.h"
#include "profile_context.h"
#include "profile_settings.h"
#include "report_sink.h"
#include "shared_state.h"
#include "task_names.h"
#include "task_runner.h"
#include "view.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

class SiteConnection;
class TemplateStore;
enum class Action;
enum class Setting;
struct AttemptResult;

namespace Defaults {
inline constexpr int closeLogoutMs = 5000;  // the longest the logout at close may take
} // namespace Defaults

// Who blocked a man for the agency and when: "машина «Стол 3», анкета C100200, 14.12.2026 09:12".
QString agencyBlockOrigin(const AgencyBlock &block);
// A time of the agency's lists as the operator reads it: "14.12.2026 09:12", local time.
QString agencyListTime(const QDateTime &utc);

// Where a profile stands, as the profiles list and the console's `profiles` show it.
enum class ProfileStatus { loggedOut, captcha, loggedIn, mailing };
QString profileStatusName(ProfileStatus status);  // logged-out, captcha, logged-in, mailing

class ProfileSession : public QObject {
    Q_OBJECT
public:
    // fixedId empty: the first profile, whose ID the operator types and whose settings are
    // [GIRL]; otherwise a further profile of that ID, settings in its own section.
    ProfileSession(ProfileContext context, View &view, QString fixedId = {});
    ~ProfileSession() override;

    SharedState state;
    View &view;

    bool isFirst() const { return fixedId_.isEmpty(); }
    // The profile's ID: the typed one for the first profile.
    QString profileId() const;

    SiteConnection &site() { return *site_; }
    TemplateStore &store() { return *store_; }
    TaskRunner &tasks() { return tasks_; }
    // The profile's keys of the settings file.
    ProfileSettings &settings() { return settings_; }

    SourceTimer refreshTimer;
    SourceTimer captchaTimer;

    // The one way this profile reports: 1 log file + memo, 2 status bar, 3 both. Never throws.
    void writeLog(const QString &message, int level);
    LogFn logFn();
    // A failure in plain Russian in an error box, the technical reason in the memo; source: the
    // name of the action or task that failed.
    void reportFailure(Action action, const std::exception &failure);
    void reportFailure(const QString &source, const std::exception &failure);

    // The stored login and filters into the window; a further profile's ID is typed in too,
    // which fetches its captcha.
    void loadSettings();
    // The typed login (password encrypted) and the filters into the settings file.
    void saveSettings();
    // Shutdown of the profile: settings saved, its template table removed. Runs once.
    void close();

    // Handlers of the profile's main window.
    RefreshState computeRefresh() const;
    void refreshTick();
    void profileIdChanged();
    // What typing key with the caret at caretPosition puts into the profile ID field: the key
    // itself, the Latin C for a look-alike of it at the start, or nothing (the key is dropped).
    static std::optional<QChar> profileIdKeyTyped(QChar key, int caretPosition);
    void photoFilterChanged();
    void ageFromChanged();
    void ageToChanged();
    void captchaTimerTick();
    // Starts the get-templates task; false when one already runs or the profile is open elsewhere.
    bool getTemplates();
    // Enter (13) runs the get-templates action; false for other keys.
    bool captchaCodeKey(QChar key);
    void startOrStopRun();
    void templateTicked();

    bool runInProgress() const { return tasks_.isRunning(TaskName::run); }
    bool retrievalInProgress() const { return tasks_.isRunning(TaskName::retrieval); }
    QString ageFromText() const;
    QString ageToText() const;
    // Logout, then what the windows and the state show of a logged-out profile.
    QCoro::Task<> logoutAndReset();

    ProfileStatus status() const;
    // Waits for the operator to type the code of the captcha shown.
    bool waitingForCode() const { return status() == ProfileStatus::captcha; }
    // The captcha picture last shown; null before the first.
    QImage captcha() const { return captcha_; }
    // Logged in, with ticked templates and nothing running: a Start would begin a run.
    bool readyToStart() const;
    // A further profile's window shown or hidden, kept so that the next start shows it as it was.
    bool windowShown() { return settings_.windowShown(); }
    void setWindowShown(bool shown);
    // The profile remembers its ticked templates by code and ticks them again after a
    // retrieval (off by default).
    bool remembersTicks() { return settings_.remembersTicks(); }
    void setRemembersTicks(bool on);
    // Pace and choice of men (run_pace.cpp): the pace, the daily cap and the block list of the
    // profile's settings are read at each run's start.
    // Adds or removes a man's ID (trimmed; must look like one) from the block list; throws
    // VelarionError when it cannot be saved or the ID is not one.
    void blockMan(const QString &manId);
    void unblockMan(const QString &manId);
    // The whole block list at once, written once (the pace dialog); throws as blockMan does.
    void setBlockedMen(const QStringList &manIds);
    // The agency's lists (agency_skips.cpp), kept on the agency's server: the men blocked for the
    // whole agency, and (when the profile skips them) the men the agency wrote today. Read at each
    // run's start and every few minutes while it goes; without a server set they are empty.
    bool agencyServerSet() const;
    // Blocks or unblocks a man for the whole agency, naming this machine and profile; throws
    // VelarionError saying why when no server is set or the server did not do it.
    QCoro::Task<> blockManForAgency(QString manId);
    QCoro::Task<> unblockManForAgency(QString manId);
    // The agency's block list read afresh: from the server, or from the copy kept in the
    // program folder (with why) when the server cannot be read.
    QCoro::Task<AgencyBlocksReading> readAgencyBlocks();
    // The agency's block list as last read, by man.
    QList<AgencyBlock> agencyBlocks() const;
    // Pause and resume of a run: the attempt under way finishes, the run waits before the next
    // man; Stop while paused ends it as always.
    void pauseRun();
    void resumeRun();
    bool paused() const { return paused_; }

    // The daily window (daily_window.h). Inside it, each range once, a logged-in profile with
    // ticked templates starts its run and one that is not logged in fetches its captcha and
    // tells the operator; outside it a run stops, unless the operator started it there. Checked
    // by the state refresh.
    using DailyWindow = ::DailyWindow;
    DailyWindow dailyWindow() const { return window_; }
    // Sets the window a text names (parseDailyWindow; empty: off); throws VelarionError for a text
    // that names none, or when it cannot be saved.
    void setDailyWindow(const QString &text);
    void setDailyWindow(const DailyWindow &window);
    // The window limits runs and now is outside it: a Start is asked about (window) or refused (console).
    bool outsideDailyWindow() const;
    QString outsideWindowRefusal() const;  // "Сейчас вне расписания анкеты (...)."
    void checkDailyWindow();

    // The profile's lease on the agency's server (with one set): taken as it opens, shown in its
    // window when another machine holds it.
    QCoro::Task<> checkLease();
    // Shows what taking the lease came to; false when another machine holds the profile.
    bool applyLeaseCheck(const QString &profileId, const LeaseCheck &check);
    // Why another machine keeps this profile from logging in; empty when none does.
    QString leaseRefusal() const { return leaseRefusal_; }
    // The heartbeat found the lease taken by another machine: a run stops.
    void leaseLost(const QString &refusal);

    // What went wrong with the captcha or the login, in Russian; empty when nothing did.
    QString loginProblem() const { return loginProblem_; }

    // Why the last run ended (one of RunEnd's names); empty before the first run.
    QString lastRunEnd() const { return lastRunEnd_; }

    // Closing, in three steps so that the application can close every profile at once within
    // one bound: beginClose stops the timers and asks every task to end (a run ends as at a
    // Stop press, with its logout); abortStuck aborts what is still on the network; finishClose
    // ends the run's record and sends the logout a run still owes. close comes after.
    void beginClose();
    void abortStuck();
    QCoro::Task<> finishClose();
    bool closing() const { return closing_; }

    // profile_keyring.cpp
    // The system's keyring now holds password for this profile (the settings none).
    void passwordMovedToKeyring(const QString &profileId, const QString &password);

Q_SIGNALS:
    void captchaShown();
    void runFinished();
    void retrievalFinished();
    void historyChanged();     // an attempt or a run was recorded
    void menSearchFailing();   // the men search has kept failing for a minute
    void statusChanged();      // status() or lastRunEnd() may read differently now
    void runControlChanged();  // Stop, pause or resume was asked for
    void notice(const QString &text);  // something the operator should see even in another window

private:
    void rememberTicks();
    void restoreTicks(const tplArr &found);
    void writeLoginSetting(Setting key, const QString &value);
    void loadStoredFilter(Setting key, void (View::*select)(int));
    void saveLogin();
    // profile_keyring.cpp
    bool keepsPasswordInKeyring() const;
    // The keyring holds exactly this password for the profile as it is now.
    bool keyringHolds(const QString &password) const;
    // What the settings' password (plain and enciphered) becomes when passwords go to the
    // keyring: an empty one is read from it, another moves there.
    void keepPasswordInKeyring(const QString &password, const QString &enciphered);
    QCoro::Task<> readPasswordFromKeyring(QString profileId);
    QCoro::Task<> removePasswordFromKeyring(QString profileId);
    QCoro::Task<> movePasswordToKeyring(QString profileId, QString password, QString enciphered);
    void saveFilter(Setting key, int index);
    void setStatus(ProfileStatus status);
    // The logout a run owes the site when closing stopped it before its own logout went out.
    QCoro::Task<> logoutAtClose();
    // login_templates.cpp
    void setLoginProblem(const QString &text, bool aboutCaptcha = false);
    QString missingLogin() const;
    QCoro::Task<> fetchCaptcha();
    // A further profile waits for one of the program's captcha turns first.
    QCoro::Task<> fetchCaptchaInTurn();
    // What a logout leaves: lists empty, run flags cleared, a new captcha on its way.
    void resetAfterLogout();
    // The site has ended the profile's session: the run ends and nothing more goes to the site
    // for it until the operator logs in again with a new captcha.
    void sessionEndedBySite();
    QCoro::Task<> retrieveTemplates();
    ListSink templateList();
    // mailing_handlers.cpp
    QCoro::Task<> startRun();
    // Outside the daily window, the operator's word to start there; true inside it.
    QCoro::Task<bool> mayStartNow();
    void stopRunBySchedule();
    QCoro::Task<menArr> searchMen();
    // run_pace.cpp
    QCoro::Task<> beginPace();
    // Parses the stored block list into blocked_ (on a worker); blockListRead ends once it is done.
    QCoro::Task<> readBlockList();
    QCoro::Task<> blockListRead();
    QString skipReason(const Man &man);
    // agency_skips.cpp
    // At the run's start: reads them now and every few minutes while the run goes.
    void beginAgencyLists();
    QCoro::Task<> readAgencyLists();
    void refreshAgencyLists();
    QCoro::Task<> changeAgencyBlock(QString manId, bool blocked);
    void applyAgencyBlocks(const QList<AgencyBlock> &blocks);
    void logAgencyListsProblem(const QString &problem);
    QString agencyBlockReason(const QString &manId) const;
    QString agencyWrittenReason(const QString &manId) const;
    void noteAgencyWritten(const QString &manId, const QString &outcome);
    QString agencyBlocksCopy() const;
    bool dailyCapReached();
    QCoro::Task<> pauseUnlessStopped(int seconds, QString line);
    QCoro::Task<> waitWhilePaused();
    void noteFinalAnswer(const QString &manId, const QString &outcome);
    MailingPasses mailingPasses();
    QCoro::Task<> sendToMan(QString manId);
    QCoro::Task<> applyOutcome(const AttemptResult &result, const QString &manId);
    bool nothingLeftToSend(const QString &womanId);
    // The run's logout, told after its last letter when the window ended it.
    QCoro::Task<> endRunWithLogout();
    void stopRun();
    // run_records.cpp
    QCoro::Task<> beginRunRecord();
    AttemptRecord attemptOf(const QString &manId, const std::optional<Template> &tpl, const QString &outcome);
    // The attempt in the file before its confirmation goes out; recordAttempt completes it.
    QCoro::Task<> recordPendingAttempt(QString manId, Template tpl);
    void recordAttempt(const QString &manId, const AttemptResult &result);
    // The run's end reason, unless one was decided already.
    void decideRunEnd(const QString &reason);
    // Writes the open run's end (with fallbackReason when none was decided) and shows its summary.
    void finishRunRecord(const QString &fallbackReason);
    void noteMenSearchFailure();

    ProfileContext context_;
    QString fixedId_;
    ReportSink report_;
    ProfileSettings settings_;
    SiteConnection *site_;  // child of this
    std::unique_ptr<TemplateStore> store_;
    TaskRunner tasks_;
    RunRecord run_;          // the run in progress
    bool runOpen_ = false;
    qint64 pendingAttempt_ = 0;  // the history's row of the attempt whose answer is still to come
    std::shared_ptr<const ManLines> manLines_;  // the last search's, for finding a man's line
    std::optional<QDateTime> menSearchFailingSince_;
    bool menSearchFailingReported_ = false;
    bool logoutOwed_ = false;  // a run logged in has not logged out yet
    std::optional<VelarionError> runFailure_;  // what ends the run as an error once it has logged out
    ProfileStatus status_ = ProfileStatus::loggedOut;  // mailing is read from the state
    QString lastRunEnd_;
    QString loginProblem_;
    QString leaseRefusal_;
    bool captchaProblem_ = false;  // the problem shown is a failed captcha fetch
    QImage captcha_;
    tplArr listed_;  // the templates of the check list, by line
    Pace pace_;  // of the run under way
    bool paused_ = false;
    QSet<QString> answeredToday_;  // men skipped for the rest of the day (when skipping is on)
    QSet<QString> blocked_;        // read at the run's start
    std::optional<QCoro::Task<>> blockListReading_;  // the run's start reading it
    int blockListEdits_ = 0;       // blocks and unblocks so far, so the run's start sees one made while it reads
    QHash<QString, AgencyBlock> agencyBlocked_;    // by man: read at the run's start, refreshed while it goes
    QHash<QString, AgencyWritten> agencyWritten_;  // by man: today's, when the profile skips them
    std::optional<QCoro::Task<>> agencyListsReading_;  // the run's start reading them
    SourceTimer *agencyListsTimer_ = nullptr;      // child of this, made at the first run with a server
    QString agencyListsProblem_;  // the last one logged, so a server away is told once
    QDate agencyWrittenDay_;      // the day agencyWritten_ is of
    int sentTodayBefore_ = 0;      // this profile's mails today before the run began
    std::optional<int> dailyCap_;
    std::optional<std::pair<QString, QString>> keyringPassword_;  // the profile ID, what the keyring holds for it
    DailyWindow window_;     // read with the settings, kept as set
    std::pair<QDate, int> lastWindowOpening_;  // the day and range the window last started a run in
    bool runMayGoOutsideWindow_ = false;  // started outside the window at the operator's word
    bool closing_ = false;  // no timer is armed again
    bool closed_ = false;
};
