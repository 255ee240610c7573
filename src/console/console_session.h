#pragma once
// velarion-console's command loop: one command per input line, run to its end in order.

#include <QObject>
#include <QStringList>
#include <exception>
#include <map>
#include <memory>
#include <utility>
#include <vector>
#include <qcoro/qcorotask.h>

class Velarion;
class ConsoleView;
class ProfileSession;
struct ConsoleCommand;
enum class Setting;

class ConsoleSession : public QObject {
    Q_OBJECT
public:
    ConsoleSession(Velarion &app, ConsoleView &view);
    ~ConsoleSession() override;

    // Feeds input; endOfInput() counts as "quit".
    void addLine(const QString &line);
    void endOfInput();
    // Runs until quit or end of input.
    QCoro::Task<> run();

    // One line per command: "NAME ARGUMENTS — what it does".
    static QStringList helpLines();

Q_SIGNALS:
    void inputArrived();

private:
    // Every command, in the order help lists them.
    static const std::vector<ConsoleCommand> &commands();
    static const ConsoleCommand *commandNamed(const QString &name);

    QCoro::Task<> execute(QString line);
    // False when there is no "ok" to print: the command's failure was already reported as an
    // event, or it ends the session.
    QCoro::Task<bool> perform(const ConsoleCommand &command, QString argument);
    void requireIdle(const QString &name) const;
    int numberArgument(const QString &argument, int min, int max) const;
    int settingArgument(const QString &argument, Setting key) const;  // within the setting's bounds
    int ageArgument(const QString &argument) const;  // an age as the lists show it
    int templateArgument(const QString &argument) const;  // a line of the current check list
    bool onOffArgument(const QString &argument) const;
    QString startRefusal() const;
    // The error line's text for a command that failed; a failure of the platform also prints
    // its technical reason as a log event.
    QString failureText(const ConsoleCommand &command, const std::exception &failure, ConsoleView &answering) const;

    const ConsoleView &viewOf(const ProfileSession &session) const;

    // The program-wide commands' handlers.
    QCoro::Task<bool> selectProfile(QString argument);  // empty: the first; a new one is opened first
    QCoro::Task<bool> printProfiles(QString argument);
    QCoro::Task<bool> closeProfile(QString argument);
    void printCaptchas(const QString &argument);
    QCoro::Task<bool> resumeDay(QString argument);
    QCoro::Task<bool> keepPasswordsInKeyring(QString argument);
    QCoro::Task<bool> printStats(QString argument);  // [YYYY-MM-DD] [scope=agency]
    QCoro::Task<bool> historyServer(QString argument);  // [set URI | test | off]
    QCoro::Task<bool> sleep(QString argument);
    void printHelp(const QString &argument);
    QCoro::Task<bool> quit(QString argument);

    // The current profile's commands' handlers.
    void setProfileId(const QString &argument);
    void setPassword(const QString &argument);
    void setCaptchaCode(const QString &argument);
    QCoro::Task<bool> waitCaptcha(QString argument);
    QCoro::Task<bool> getTemplates(QString argument);
    void tick(const QString &argument);
    void untick(const QString &argument);
    void setPhotoFilter(const QString &argument);
    void setAgeFrom(const QString &argument);
    void setAgeTo(const QString &argument);
    void start(const QString &argument);
    void stop(const QString &argument);
    QCoro::Task<bool> waitRun(QString argument);
    void pause(const QString &argument);
    void resume(const QString &argument);
    void printState(const QString &argument);
    void setRemembersTicks(const QString &argument);
    void setPace(const QString &argument);
    void setPassPause(const QString &argument);
    void setDailyCap(const QString &argument);
    void setSkipAnswered(const QString &argument);
    void setSkipAgencyWritten(const QString &argument);
    std::pair<QString, bool> blockArguments(const QString &argument) const;
    QCoro::Task<bool> block(QString argument);  // MANID [scope=agency]
    QCoro::Task<bool> unblock(QString argument);
    void setDailyWindow(const QString &argument);

    Velarion &app;
    ConsoleView &firstView;
    ProfileSession *current;
    ConsoleView *view;  // the current profile's
    std::map<QString, std::unique_ptr<ConsoleView>> furtherViews;  // by profile ID
    QStringList pending;
    bool inputEnded = false;
    bool quitting = false;
};
