#pragma once
// velarion-console's command loop: one command per input line, run to its end in order.

#include <QObject>
#include <QStringList>
#include <qcoro/qcorotask.h>

class Velarion;
class ConsoleView;

class ConsoleSession : public QObject {
    Q_OBJECT
public:
    ConsoleSession(Velarion &app, ConsoleView &view);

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
    void requireIdle(const QString &name) const;
    int numberArgument(const QString &argument, int min, int max) const;
    void printStats(const QString &dayArgument);

    Velarion &app;
    ConsoleView &view;
    QStringList pending;
    bool inputEnded = false;
    bool quitting = false;
    int captchasSeen = 0;
};
