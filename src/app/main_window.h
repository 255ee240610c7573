#pragma once
// The main window: profile ID, password, captcha, the mailing filters, the two action buttons,
// the template check list, the maker's link and the status bar. A thin view over Velarion:
// every control keeps its designer name, every handler calls the engine's handler.

#include "elided_label.h"
#include "engine/view.h"

#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStatusBar;
class DebugWindow;
class ProfileSession;
enum class Action;
class Velarion;

class MainWindow : public QWidget, public View {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Wires the controls to the handlers of the profile this window shows, one of app's; call
    // before the profile's settings are loaded.
    void attach(ProfileSession &session, Velarion &app);
    ProfileSession *session() const { return session_; }
    Velarion *app() const { return app_; }
    void setDebugWindow(DebugWindow *frm);
    DebugWindow *debugWindow() const { return debugWindow_; }
    // The program's windows F9 and F8 bring to the front.
    void setStatisticsWindow(QWidget *frm) { statisticsWindow_ = frm; }
    QWidget *statisticsWindow() const { return statisticsWindow_; }
    void setProfilesWindow(QWidget *frm) { profilesWindow_ = frm; }
    void setCaptchaQueueWindow(QWidget *frm) { captchaQueueWindow_ = frm; }

    // Message and error boxes still open (start-up waits for them before it ends the program).
    bool hasOpenDialogs() const { return openDialogs_ > 0; }

    // Handlers of this window.
    void toggleDebugWindow();  // also F12: shows or hides the debug window
    void showStatistics();  // F9 and the tray menu
    void showProfiles();    // F8 and the tray menu: the profiles list
    void showCaptchaQueue();  // F7 and the tray menu: every profile waiting for a code
    // Closing the program (the window's close, the tray's "Выход"): while runs go, asks first
    // without blocking; the program closes on Yes.
    void askToClose();
    QMessageBox *closeQuestion() const { return closeQuestion_; }
    // Asks whether the runs going at the last end should start again; starts them on Yes.
    void offerResume(const QStringList &profileIds);
    void openMakerPage();   // opens the maker's web page
    // The address the link label opens: its caption with a trailing slash; empty when unusable.
    QUrl makerAddress() const;

    QFrame *headerPanel;
    QLabel *loginNotice;  // what went wrong with the captcha or the login, until it is mended
    QLabel *makerLink;
    QFrame *loginPanel;
    QLabel *profileIdLabel;
    QLineEdit *profileIdEdit;
    QLabel *captchaImage;
    QPushButton *debugButton;
    QLabel *passwordLabel;
    QLineEdit *passwordEdit;
    QLineEdit *captchaCodeEdit;
    QLabel *photoLabel;
    QComboBox *photoFilter;
    QPushButton *getTemplatesButton;
    QLabel *ageLabel;
    QComboBox *ageFrom;
    QLabel *ageDash;
    QComboBox *ageTo;
    QPushButton *startStopButton;
    QFrame *templatesPanel;
    QListWidget *templateChecks;
    QStatusBar *statusBar;
    ElidedLabel *StatusPanel;  // the bar's panel of the status texts
    ElidedLabel *progressPanel;  // where a run is, beside them

    // View
    QString profileId() const override;
    void setProfileId(const QString &text) override;
    QString password() const override;
    void setPassword(const QString &text) override;
    QString captchaCode() const override;
    void setCaptchaCode(const QString &text) override;
    int photoIndex() const override;
    void setPhotoIndex(int index) override;
    int ageFromIndex() const override;
    void setAgeFromIndex(int index) override;
    int ageToIndex() const override;
    void setAgeToIndex(int index) override;
    void setTitle(const QString &title) override;
    QString title() const override;
    void setWindowSize(int width, int height) override;
    void hideMainWindow() override;
    void setStatusText(const QString &text) override;
    void applyRefresh(const RefreshState &state) override;
    void setGetTemplatesEnabled(bool enabled) override;
    void setStartStopEnabled(bool enabled) override;
    void setStartStopCaption(const QString &caption) override;
    void showCaptcha(const QImage &image) override;
    void clearTemplates() override;
    void addTemplateLine(const QString &line) override;
    int currentTemplateLine() const override;
    bool templateLineTicked(int line) const override;
    void setTemplateLineTicked(int line, bool ticked) override;
    void appendDebugLine(const QString &line) override;
    void clearMen() override;
    void addManLine(const QString &line) override;
    QStringList manLines() const override;
    void selectManLine(int index) override;
    void showMessage(const QString &text) override;
    void showError(const QString &source, const QString &message) override;
    QCoro::Task<bool> askYesNo(const QString &text) override;
    void showRunSummary(const RunSummary &summary) override;
    void showProgress(const QString &text) override;
    void showLoginProblem(const QString &text) override;

Q_SIGNALS:
    void dialogsClosed();  // the last open message or error box was closed
    void runEnded(const RunSummary &summary);
    void shownChanged(bool shown);  // shown or hidden by the program or the operator

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
#endif

private:
    void createHeaderPanel();
    void createLoginPanel();
    void createTemplatesPanel();
    void arrangeTabOrder();
    void installShortcuts();
    // The profile window in front, or the one a window in front belongs to; this one otherwise.
    MainWindow *profileWindowInFront();
    void connectHandlers();
    bool filterProfileIdKey(QKeyEvent *event);
    void templateItemChanged(QListWidgetItem *item);
    void openBox(QMessageBox *box);
    void closeProgram();  // once
    // Runs an engine handler; a failure that escapes it goes to an error box.
    template<typename Handler>
    void guard(Action action, Handler handler);

    ProfileSession *session_ = nullptr;
    Velarion *app_ = nullptr;
    DebugWindow *debugWindow_ = nullptr;
    QWidget *statisticsWindow_ = nullptr;
    QWidget *profilesWindow_ = nullptr;
    QWidget *captchaQueueWindow_ = nullptr;
    QPointer<QMessageBox> closeQuestion_;
    int openDialogs_ = 0;
    bool closing_ = false;
};
