#pragma once
// velarion-console's command loop: one command per input line, run to its end in order.

#include <QObject>
#include <QStringList>
#include <exception>
#include <map>
#include <memory>
#include <qcoro/qcorotask.h>

class Velarion;
class ConsoleView;
class ProfileSession;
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

Q_SIGNALS:
    void inputArrived();

private:
    QCoro::Task<> execute(QString line);
    // False when the command's failure was already reported as an event.
    QCoro::Task<bool> command(const QString &name, const QString &argument);
    // The commands that act on the current profile.
    QCoro::Task<> profileCommand(const QString &name, const QString &argument);
    void requireIdle(const QString &name) const;
    int numberArgument(const QString &argument, int min, int max) const;
    int settingArgument(const QString &argument, Setting key) const;  // within the setting's bounds
    int ageArgument(const QString &argument) const;  // an age as the lists show it
    int templateArgument(const QString &argument) const;  // a line of the current check list
    QString startRefusal() const;
    // The error line's text for a command that failed; a failure of the platform also prints
    // its technical reason as a log event.
    QString failureText(const QString &name, const std::exception &failure, ConsoleView &answering) const;
    QCoro::Task<bool> getTemplates();
    void printHelp();
    bool onOffArgument(const QString &argument) const;
    QCoro::Task<> printStats(QString arguments);  // [YYYY-MM-DD] [scope=agency]
    void printState();
    QCoro::Task<> printProfiles();
    // Makes the profile current, opening its session first when it is new; empty: the first.
    void selectProfile(const QString &profileId);
    QCoro::Task<> closeProfile(QString profileId);

    Velarion &app;
    ConsoleView &firstView;
    ProfileSession *current;
    ConsoleView *view;  // the current profile's
    std::map<QString, std::unique_ptr<ConsoleView>> furtherViews;  // by profile ID
    QStringList pending;
    bool inputEnded = false;
    bool quitting = false;
};
