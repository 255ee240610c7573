#pragma once
// The main window: profile ID, password, captcha, the mailing filters, the two action buttons,
// the template check list, the maker's link and the status bar. A thin view over Velarion:
// every control keeps its designer name, every handler calls the engine's handler.

#include "engine/view.h"

#include <QUrl>
#include <QWidget>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMessageBox;
class QPushButton;
class QStatusBar;
class TDebugFrm;
class TProfilesFrm;
class TStatsFrm;
class ProfileSession;

class TMainFrm : public QWidget, public View {
    Q_OBJECT
public:
    explicit TMainFrm(QWidget *parent = nullptr);
    ~TMainFrm() override;

    // Wires the controls to the handlers of the profile this window shows; call before the
    // profile's settings are loaded.
    void attach(ProfileSession &session);
    ProfileSession *session() const { return app_; }
    void setDebugFrm(TDebugFrm *frm);
    TDebugFrm *debugFrm() const { return debugFrm_; }
    void setStatsFrm(TStatsFrm *frm) { statsFrm_ = frm; }
    TStatsFrm *statsFrm() const { return statsFrm_; }
    void setProfilesFrm(TProfilesFrm *frm) { profilesFrm_ = frm; }
    TProfilesFrm *profilesFrm() const { return profilesFrm_; }

    // Message and error boxes still open (start-up waits for them before it ends the program).
    bool hasOpenDialogs() const { return openDialogs_ > 0; }

    // Handlers of this window.
    void Button2Click();  // also F12: shows or hides the debug window
    void showStatistics();  // F9 and the tray menu
    void showProfiles();    // F8 and the tray menu: the profiles list
    void Label3Click();   // opens the maker's web page
    // The address the link label opens: its caption with a trailing slash; empty when unusable.
    QUrl makerAddress() const;

    QFrame *Panel1;
    QLabel *loginNotice;  // what went wrong with the captcha or the login, until it is mended
    QLabel *Label3;
    QFrame *Panel2;
    QLabel *Label1;
    QLineEdit *Edit1;
    QLabel *Image1;
    QPushButton *Button2;
    QLabel *Label2;
    QLineEdit *Edit2;
    QLineEdit *Edit3;
    QLabel *Label4;
    QComboBox *ComboBox1;
    QPushButton *getTplBtn;
    QLabel *Label5;
    QComboBox *ageFrom;
    QLabel *Label8;
    QComboBox *ageTo;
    QPushButton *Button1;
    QFrame *Panel3;
    QListWidget *CheckListBox1;
    QStatusBar *StatusBar1;
    QLabel *StatusPanel;  // the bar's panel of the status texts
    QLabel *progressPanel;  // where a run is, beside them

    // View
    QString edit1() const override;
    void setEdit1(const QString &text) override;
    QString edit2() const override;
    void setEdit2(const QString &text) override;
    QString edit3() const override;
    void setEdit3(const QString &text) override;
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
    void setGetTplEnabled(bool enabled) override;
    void setButton1Enabled(bool enabled) override;
    void setButton1Caption(const QString &caption) override;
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

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
#endif

private:
    void createPanel1();
    void createPanel2();
    void createPanel3();
    void arrangeTabOrder();
    void installShortcuts();
    // The profile window in front, or the one a window in front belongs to; this one otherwise.
    TMainFrm *profileWindowInFront();
    void connectHandlers();
    bool filterEdit1Key(QKeyEvent *event);
    void templateItemChanged(QListWidgetItem *item);
    void openBox(QMessageBox *box);
    // Runs an engine handler; a failure that escapes it goes to an error box.
    template<typename Handler>
    void guard(const QString &source, Handler handler);

    ProfileSession *app_ = nullptr;
    TDebugFrm *debugFrm_ = nullptr;
    TStatsFrm *statsFrm_ = nullptr;
    TProfilesFrm *profilesFrm_ = nullptr;
    int openDialogs_ = 0;
    bool closing_ = false;
};
