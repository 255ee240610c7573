#pragma once
// "Темп и выбор мужчин" of one profile: the pause between letters, the pause before searching
// again, the daily cap, skipping men who answered today or whom the agency wrote today, the block
// list, and the agency's block list. Saved on OK; a run under way takes them at its next start,
// except the block list, which counts at once. The agency's list lives on the agency's server: a
// man added to it or removed from it goes there at once.

#include "app/window_tasks.h"

#include <QDialog>

class ProfileSession;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
struct DailyWindow;

class PaceDialog : public QDialog {
    Q_OBJECT
public:
    // time: what the dialog's waits for the agency's server are measured on.
    PaceDialog(QWidget *parent, ProfileSession &session, TimeSource &time);

    QSpinBox *paceMin;
    QSpinBox *paceMax;
    QSpinBox *passPause;
    QCheckBox *dailyCapOn;
    QSpinBox *dailyCap;
    QCheckBox *skipAnswered;
    QCheckBox *skipAgencyWritten;
    QCheckBox *windowOn;  // the daily window: a run starts and stops by itself
    QLineEdit *windowText;  // days and ranges, "Пн-Пт 10:00-14:00 16:00-20:00"
    QLabel *windowNote;     // what is wrong with the text, a range across midnight, or an example
    QListWidget *blockedList;
    QLineEdit *manIdEdit;
    QLabel *blockNotice;  // names the IDs typed or pasted that were not taken
    QComboBox *blockScope;  // what "Добавить" blocks for: this profile, or the whole agency
    QListWidget *agencyList;  // the agency's block list: each man with who blocked him and when
    QLabel *agencyNotice;     // where the agency's list was read from, or what went wrong
    QPushButton *removeAgencyButton;

    // Writes the settings; false, with the reason in a box, when they could not be saved.
    bool save();
    // What the last save told the operator.
    QString lastSaveText() const { return lastSaveText_; }
    // "Не добавлены, это не ID мужчин: ..." for the entries refused; empty for none.
    static QString refusedIdsText(const QStringList &refused);

Q_SIGNALS:
    void saved(const QString &text);  // everything was written; text says so

private:
    void load();
    void addBlocked();
    void removeBlocked();
    // The agency's list.
    void buildAgencyList();
    void showAgencyBlocks();
    QCoro::Task<> readAgencyBlocks(WindowLife life);
    QCoro::Task<> changeAgencyBlocks(QStringList manIds, bool blocked, WindowLife life);
    void blockForAgency(const QStringList &manIds);
    void showWindowNote();
    // The window the fields name; throws VelarionError when the text names none.
    DailyWindow typedWindow() const;
    void showCapUnit();  // "1 письмо в день", "4 письма в день", "5 писем в день"

    ProfileSession &session;
    QString lastSaveText_;
    WindowTasks tasks_;
};
