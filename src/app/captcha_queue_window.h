#pragma once
// "Коды с картинок" (F7, the tray menu): every open profile waiting for a captcha code, one row
// each with its ID, its picture and a code field. Enter in a row does what Enter in that
// profile's own window does (logs it in and gets its templates) and moves on to the next
// waiting profile. The rows follow the profiles as they change: a profile logged in anywhere
// leaves, a new picture (after a wrong code) shows in its row, a profile that starts waiting
// comes in. Rows are kept, not rebuilt, so a code being typed is never lost.

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class MainWindow;
class ProfileSession;
class Velarion;

class CaptchaQueueWindow : public QWidget {
    Q_OBJECT
public:
    // A window of its own that belongs to the main window (no taskbar button), hidden at first.
    CaptchaQueueWindow(MainWindow &mainWindow, Velarion &app);

    // Brings the rows in line with the waiting profiles; does nothing while hidden.
    void refresh();

    int rowCount() const { return int(rows_.size()); }
    ProfileSession *sessionAt(int row) const;
    QLineEdit *codeFieldAt(int row) const;
    QLabel *pictureAt(int row) const;
    QLabel *noteAt(int row) const;
    QLabel *emptyNote;  // shown when no profile waits

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Row {
        QPointer<ProfileSession> session;
        QWidget *widget = nullptr;
        QLabel *picture = nullptr;
        QLineEdit *code = nullptr;
        QLabel *note = nullptr;  // logging in, or what went wrong
        qint64 pictureKey = 0;
    };

    Row makeRow(ProfileSession &session);
    void dropRowsNotWaiting(const QList<ProfileSession *> &waiting);
    void showState(Row &row);
    void enterCode(QLineEdit *field);
    int rowOf(const QLineEdit *field) const;

    Velarion &app;
    QScrollArea *scroll;
    QVBoxLayout *rowsLayout;
    QList<Row> rows_;
};
