#pragma once
// The application: shared state, settings, log, template store, site connection and the
// timers, with the handlers of the main window. The windows and the console are thin views
// over it; every test can build a whole engine.

#include "clock.h"
#include "shared_state.h"
#include "view.h"

#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <memory>
#include <qcoro/qcorotask.h>

class Settings;
class ActivityLog;
class TemplateStore;
class SiteConnection;
class QNetworkAccessManager;

struct Options {
    QString programDir;     // empty: the executable's folder
    QString site;           // overrides SITE/baseUrl
    QString updateHost;     // overrides UPDATE/host
    QString caFile;         // extra trusted CA (PEM)
    bool updateAnswer = false;  // console: the answer to the update and restart questions
    QString exePath;        // empty: the running executable; names the settings file
    // Parses the common command line; on a bad option returns false with a message.
    static bool parse(const QStringList &args, Options &out, QString &error);
};

// Built-in defaults behind the settings that override them.
namespace Defaults {
inline const QString keyPhrase = QStringLiteral("Hq4tNw8xPa");
inline const QString ivPhrase = QStringLiteral("5092746183");
inline const QString siteBaseUrl = QStringLiteral("http://lady.example.com");
inline const QString updateHost = QStringLiteral("update.example.net");
inline const QString makerUrl = QStringLiteral("www.example.org");
inline constexpr int readTimeoutMs = 15000;
inline constexpr int maxProgramDirLength = 65;
} // namespace Defaults

class Velarion : public QObject {
    Q_OBJECT
public:
    Velarion(View &view, Options options, Clock clock = systemClock(), QObject *parent = nullptr);
    ~Velarion() override;

    SharedState state;
    View &view;

    Settings &settings() { return *settings_; }
    ActivityLog &log() { return *log_; }
    TemplateStore &store() { return *store_; }
    SiteConnection &site() { return *site_; }
    // The update downloads' own client: no cookies, no redirects, shared with nobody.
    QNetworkAccessManager &updateNetwork() { return *updateNam_; }
    // TLS settings of the update client: the system's CAs plus those of --ca-file.
    QSslConfiguration updateTlsConfiguration() const;
    const Options &options() const { return options_; }
    QString programDir() const { return programDir_; }  // ends with '/'
    QString exePath() const { return exePath_; }
    QString siteBaseUrl() const;
    QString updateHost() const;
    QString makerUrl() const;
    QByteArray keyPhrase() const;
    QByteArray ivPhrase() const;
    Clock clock;

    QTimer RefreshObjTimer;
    QTimer getCaptchaTimer;
    QTimer updateTimer;

    // The one way every routine reports: 1 log file + memo, 2 status bar, 3 both. Never throws.
    void writeLog(const QString &message, int level);

    // Start-up; false when a refusal asked the program to end.
    bool FormCreate();
    // Shutdown: settings saved, the profile's template table removed.
    void FormClose();
    // Closing the main window: stops a run (bounded wait for its logout), then FormClose.
    QCoro::Task<> closeMainWindow();
    bool quitRequested() const { return quitRequested_; }

    // Handlers of the main window.
    RefreshState computeRefresh() const;
    void RefreshObjTimerTimer();
    void Edit1Change();
    static bool Edit1KeyAccepts(QChar key, int caretPosition);
    void ComboBox1Change();
    void ageFromChange();
    void ageToChange();
    void getCaptchaTimerTimer();
    void updateTimerTimer();
    QCoro::Task<> getTplBtnClick();
    // Enter (13) runs the get-templates action; returns its task (or nothing for other keys).
    std::optional<QCoro::Task<>> Edit3KeyPress(QChar key);
    QCoro::Task<> Button1Click();
    void CheckListBox1ClickCheck();

    // Runs a handler's task to its end; an escaping failure goes to View::showError.
    void fire(const QString &source, QCoro::Task<> task);
    QCoro::Task<> guarded(QString source, QCoro::Task<> task);

    bool runInProgress() const { return runInProgress_; }
    bool retrievalInProgress() const { return retrievalInProgress_; }
    QString ageFromText() const;
    QString ageToText() const;

    // Closes the main window, then starts the program anew (update restart).
    QCoro::Task<> restartProgram();

Q_SIGNALS:
    void captchaShown();
    void runFinished();
    void retrievalFinished();
    void quitNow();  // the front end ends the event loop

private:
    QCoro::Task<> startRun();
    void setRunInProgress(bool on);

    Options options_;
    QString programDir_;
    QString exePath_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<ActivityLog> log_;
    std::unique_ptr<TemplateStore> store_;
    std::unique_ptr<SiteConnection> site_;
    std::unique_ptr<QNetworkAccessManager> updateNam_;
    QList<QSslCertificate> extraCaCertificates_;
    bool runInProgress_ = false;
    bool retrievalInProgress_ = false;
    bool quitRequested_ = false;
    bool closed_ = false;
};
