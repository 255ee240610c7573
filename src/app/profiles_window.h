#pragma once
// The profiles list "Анкеты" (F8, the tray menu): one row per open profile with its state, today's
// sent and not sent mails and what stopped its last run; adds, opens and removes further profiles.
// It owns the further profiles' windows: each has its own main and debug window over its session,
// hidden until the operator opens it, and deleted once its session is closed.

#include "window_tasks.h"

#include "core/time_source.h"
#include "history/history_store.h"

#include <QMap>
#include <QWidget>
#include <qcoro/qcorotask.h>

class ProfileSession;
class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class MainWindow;
class Velarion;
enum class ProfileStatus;

class ProfilesWindow : public QWidget {
    Q_OBJECT
public:
    enum Column { idColumn, stateColumn, sentColumn, notSentColumn, lastRunColumn };

    // A window of its own that belongs to the main window (no taskbar button), hidden at first.
    ProfilesWindow(MainWindow &mainWindow, Velarion &app);
    // Deletes the further profiles' windows; the application (and its sessions) is gone by then.
    ~ProfilesWindow() override;

    // Reads the profiles and today's history again; does nothing while hidden. The profiles
    // show at once, today's counts once read (then refreshed is signalled).
    void refresh();
    bool readingTotals() const { return readingTotals_; }

    // Opens a further profile with its own hidden window, which fetches its captcha. Throws
    // VelarionError, and nothing changes, when the application refuses it.
    MainWindow &openProfile(const QString &profileId);
    // Opens every stored further profile, its window shown when it was at the last end; one that
    // cannot be opened is logged and skipped.
    void openStoredProfiles();
    // The main window of an open profile: the first one's is the program's main window.
    MainWindow *windowOf(const ProfileSession &session) const;
    // Shows that profile's window in front.
    void showProfileWindow(ProfileSession &session);
    // The session of the selected row; null when none is selected.
    ProfileSession *selectedSession() const;

    // "Добавить…": asks for the ID in a dialog that does not block; a refusal shows its reason.
    void askForNewProfile();
    // Opens the profile of that ID; a refusal is shown in a box; true when it was opened.
    bool addProfile(const QString &profileId);
    // "Удалить": asks Yes/No without blocking, then closes the profile and forgets it.
    void askToRemoveSelected();
    QCoro::Task<> removeProfile(QString profileId);

    static QString statusText(ProfileStatus status);
    // What stopped the last run, when it was a quota or the profile's maximum; else empty.
    static QString lastRunText(const QString &endReason);
    static inline const QString firstWithoutId = QStringLiteral("(анкета главного окна)");

    QTableWidget *table;
    QPushButton *addButton;
    QPushButton *openButton;
    QPushButton *removeButton;
    QPushButton *paceButton;   // "Темп…": the selected profile's pace and choice of men
    QPushButton *pauseButton;  // pauses or resumes the selected profile's run
    QCheckBox *rememberTicksBox;  // the selected profile ticks its templates again after each retrieval
    QCheckBox *keyringBox;  // the profiles' passwords are kept in the system's keyring
    QLabel *notice;  // what the last pace dialog saved

Q_SIGNALS:
    void profileWindowOpened(MainWindow *frm);  // a further profile's window was made
    void refreshed();  // today's counts were read and are shown

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showRows();
    QTableWidgetItem *showCell(int row, Column column, const QString &text, const QString &toolTip = {},
                               Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
    QCoro::Task<> readTotals(WindowLife life);
    void updateButtons();
    void dropClosedWindows();
    void showRefusal(const QString &text);
    void rememberTicksToggled(bool on);
    void togglePause();
    QCoro::Task<> keepPasswordsInKeyring(WindowLife life, bool on);

    MainWindow &mainWindow;
    Velarion &app;
    QMap<QString, MainWindow *> windows;  // further profiles' windows by ID
    SourceTimer refreshTimer;
    QList<ProfileTotals> todayTotals_;  // as last read
    bool readingTotals_ = false;
    bool readTotalsAgain_ = false;
    WindowTasks tasks_;
};
