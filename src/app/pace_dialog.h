#pragma once
// "Темп и выбор мужчин" of one profile: the pause between letters, the pause before searching
// again, the daily cap, skipping men who answered today, and the block list. Saved on OK; a run
// under way takes them at its next start, except the block list, which counts at once.

#include <QDialog>

class ProfileSession;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
struct DailyWindow;

class PaceDialog : public QDialog {
    Q_OBJECT
public:
    PaceDialog(QWidget *parent, ProfileSession &session);

    QSpinBox *paceMin;
    QSpinBox *paceMax;
    QSpinBox *passPause;
    QCheckBox *dailyCapOn;
    QSpinBox *dailyCap;
    QCheckBox *skipAnswered;
    QCheckBox *windowOn;  // the daily window: a run starts and stops by itself
    QLineEdit *windowText;  // days and ranges, "Пн-Пт 10:00-14:00 16:00-20:00"
    QLabel *windowNote;     // what is wrong with the text, a range across midnight, or an example
    QListWidget *blockedList;
    QLineEdit *manIdEdit;
    QLabel *blockNotice;  // names the IDs typed or pasted that were not taken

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
    void showWindowNote();
    // The window the fields name; throws VelarionError when the text names none.
    DailyWindow typedWindow() const;
    void showCapUnit();  // "1 письмо в день", "4 письма в день", "5 писем в день"

    ProfileSession &session;
    QString lastSaveText_;
};
