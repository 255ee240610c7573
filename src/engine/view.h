#pragma once
// Everything the engine reads from or does to the windows. The main window and the debug
// window implement it with widgets, velarion-console by printing events, tests by recording.
// Control names are those of the windows (profileIdEdit = profile ID, passwordEdit = password, captchaCodeEdit = captcha
// code, photoFilter = photo filter, ageFrom/ageTo, startStopButton = Start/Stop, getTemplatesButton,
// templateChecks = templates, statusBar, debugMemo/menList of the debug window, captchaImage = captcha).

#include <QImage>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

// What the once-a-second state refresh sets on the main window.
struct RefreshState {
    bool ageRangeInverted = false;  // ageLabel red and bold
    bool startEnabled = false;      // startStopButton enabled
    bool mailing = false;           // startStopButton caption "Остановить", inputs locked
    bool getTemplatesEnabled = false;     // getTemplatesButton enabled
    QString startStopCaption() const;
    bool operator==(const RefreshState &) const = default;
};

// How a mailing run ended: its counts and the reason (one of RunEnd's names).
struct RunSummary {
    int sent = 0;
    int notSent = 0;  // answers that refuse the man: codes 1, 4, 5 and 7
    int failed = 0;   // attempts that failed on the network or a page
    QString endReason;
    bool operator==(const RunSummary &) const = default;
};

class View {
public:
    virtual ~View() = default;

    // Text fields. Setting profileIdEdit from code fires the engine's profileIdChanged like typing does
    // (the implementation calls Velarion::profileIdChanged when the text changed).
    virtual QString profileId() const = 0;
    virtual void setProfileId(const QString &text) = 0;
    virtual QString password() const = 0;
    virtual void setPassword(const QString &text) = 0;
    virtual QString captchaCode() const = 0;
    virtual void setCaptchaCode(const QString &text) = 0;

    // Drop-down lists: selected index (-1: none). Setting from code runs no change handler.
    virtual int photoIndex() const = 0;
    virtual void setPhotoIndex(int index) = 0;
    virtual int ageFromIndex() const = 0;
    virtual void setAgeFromIndex(int index) = 0;
    virtual int ageToIndex() const = 0;
    virtual void setAgeToIndex(int index) = 0;

    // Main window.
    virtual void setTitle(const QString &title) = 0;
    virtual QString title() const = 0;
    virtual void setWindowSize(int width, int height) = 0;
    virtual void hideMainWindow() = 0;
    virtual void setStatusText(const QString &text) = 0;
    virtual void applyRefresh(const RefreshState &state) = 0;
    virtual void setGetTemplatesEnabled(bool enabled) = 0;
    virtual void setStartStopEnabled(bool enabled) = 0;
    virtual void setStartStopCaption(const QString &caption) = 0;
    virtual void showCaptcha(const QImage &image) = 0;

    // templateChecks.
    virtual void clearTemplates() = 0;
    virtual void addTemplateLine(const QString &line) = 0;  // unticked
    virtual int currentTemplateLine() const = 0;
    virtual bool templateLineTicked(int line) const = 0;
    // Ticks a line from code, as a remembered choice does; runs no tick handler.
    virtual void setTemplateLineTicked(int line, bool ticked) = 0;

    // Debug window: debugMemo and menList.
    virtual void appendDebugLine(const QString &line) = 0;
    virtual void clearMen() = 0;
    virtual void addManLine(const QString &line) = 0;
    virtual QStringList manLines() const = 0;
    virtual void selectManLine(int index) = 0;

    // Dialogs. None of them blocks the event loop.
    virtual void showMessage(const QString &text) = 0;  // plain message box, OK only
    // An error that escaped a handler; source names the action (the console prints it).
    virtual void showError(const QString &source, const QString &message) = 0;
    // Yes/No question with the information icon, titled with the main window's caption.
    virtual QCoro::Task<bool> askYesNo(const QString &text) = 0;

    // What went wrong with the captcha or the login, shown where it stays until it is mended
    // (empty: nothing). The status bar's texts follow one another too fast for that.
    virtual void showLoginProblem(const QString &) {}

    // Where a run is ("мужчина 5 из 37, проход 3"), shown beside the status texts.
    virtual void showProgress(const QString &) {}

    // A mailing run has ended (the console prints it, the window may notify).
    virtual void showRunSummary(const RunSummary &) {}
};
