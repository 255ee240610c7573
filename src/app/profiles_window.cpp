/*
 * Shows the application's open profile sessions in a table, one row per session. Each row gives
 * the session's state, today's sent and not-sent counts from the history store, and how its last
 * run ended; the buttons and check boxes act on the selected row. Application signals, and a
 * one-second timer while the window is visible, call refresh. refresh redraws the rows at once and
 * starts one asynchronous read of today's totals, folding in any refresh that arrives meanwhile.
 * Each further profile gets its own MainWindow, kept in windows by ID and deleted once the
 * application no longer has its session.
 */
#include "profiles_window.h"

#include "debug_window.h"
#include "history_server_dialog.h"
#include "main_window.h"
#include "pace_dialog.h"
#include "show_in_front.h"

#include "core/errors.h"
#include "core/profile_id.h"
#include "engine/velarion.h"
#include "history/history_store.h"
#include "history/history_wording.h"

#include <QCheckBox>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QString profilesBoxTitle = QStringLiteral("Анкеты");

// The object name lets the button be looked up by name; the caption is the visible text.
QPushButton *makeButton(const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption);
    button->setObjectName(QLatin1String(name));
    return button;
}

// Only called by showCell when a cell has no item yet, so each cell gets at most one item over the
// window's life.
QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment);
    return item;
}

} // namespace

// A separate top-level window whose parent is the main window. The refresh timer and the task
// runner both use the application's time source.
ProfilesWindow::ProfilesWindow(MainWindow &main, Velarion &a)
    : QWidget(&main, Qt::Window), mainWindow(main), app(a), refreshTimer(a.timeSource()), tasks_(a.timeSource())
{
    setObjectName(QStringLiteral("ProfilesFrm"));
    setWindowTitle(QStringLiteral("Анкеты"));

    // Zero rows at first; the five columns follow the order of the Column enum, and showRows sets
    // the row count.
    table = new QTableWidget(0, 5);
    table->setObjectName(QStringLiteral("profileTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Анкета"), QStringLiteral("Состояние"),
                                      QStringLiteral("Отправлено сегодня"), QStringLiteral("Не отправлено"),
                                      QStringLiteral("Последняя рассылка")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    // Rows are the font height plus 8 pixels, so a 16-pixel font gives 24-pixel rows.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    table->horizontalHeader()->setStretchLastSection(true);  // sized to their contents after each refresh

    addButton = makeButton("addButton", QStringLiteral("Добавить…"));
    openButton = makeButton("openButton", QStringLiteral("Открыть"));
    removeButton = makeButton("removeButton", QStringLiteral("Удалить"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(addButton);
    buttons->addWidget(openButton);
    buttons->addWidget(removeButton);
    paceButton = makeButton("paceButton", QStringLiteral("Темп…"));
    pauseButton = makeButton("pauseButton", QStringLiteral("Пауза"));
    buttons->addWidget(paceButton);
    buttons->addWidget(pauseButton);
    auto *serverButton = makeButton("historyServerButton", QStringLiteral("Сервер агентства…"));
    buttons->addWidget(serverButton);
    buttons->addStretch(1);
    rememberTicksBox = new QCheckBox(QStringLiteral("Помнить отмеченные шаблоны"));
    rememberTicksBox->setObjectName(QStringLiteral("rememberTicksBox"));
    rememberTicksBox->setToolTip(QStringLiteral("После получения шаблонов анкета сама отмечает те, что были отмечены в прошлый раз"));
    buttons->addWidget(rememberTicksBox);

    keyringBox = new QCheckBox(QStringLiteral("Хранить пароли анкет в хранилище паролей системы"));
    keyringBox->setObjectName(QStringLiteral("keyringBox"));
    keyringBox->setToolTip(QStringLiteral("Пароли анкет уходят из файла настроек в хранилище паролей системы. "
                                          "Выключите, если файл настроек нужен копии программы на другом компьютере."));

    notice = new QLabel;
    notice->setObjectName(QStringLiteral("profilesNotice"));
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->hide();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addLayout(buttons);
    layout->addWidget(keyringBox);
    layout->addWidget(notice);
    resize(640, 260);

    connect(addButton, &QPushButton::clicked, this, &ProfilesWindow::askForNewProfile);
    // The button and a double-click both act on the selected row and do nothing when no row is
    // selected.
    connect(openButton, &QPushButton::clicked, this, [this] {
        if (ProfileSession *session = selectedSession())
            showProfileWindow(*session);
    });
    connect(removeButton, &QPushButton::clicked, this, &ProfilesWindow::askToRemoveSelected);
    connect(table, &QTableWidget::cellDoubleClicked, this, [this] {
        if (ProfileSession *session = selectedSession())
            showProfileWindow(*session);
    });
    connect(table, &QTableWidget::itemSelectionChanged, this, &ProfilesWindow::updateButtons);
    // Connected to clicked, not toggled, so the setChecked calls in updateButtons and on failure
    // do not write the setting again.
    connect(rememberTicksBox, &QCheckBox::clicked, this, &ProfilesWindow::rememberTicksToggled);
    // Also clicked only, so the setChecked calls in showEvent and keepPasswordsInKeyring do not
    // start another move.
    connect(keyringBox, &QCheckBox::clicked, this, [this](bool on) {
        tasks_.start(QStringLiteral("keyring"), [this, on](WindowLife life) { return keepPasswordsInKeyring(life, on); });
    });
    connect(pauseButton, &QPushButton::clicked, this, &ProfilesWindow::togglePause);
    connect(serverButton, &QPushButton::clicked, this, [this] { openHistoryServerDialog(this, app); });
    // The pace dialog opens without blocking and deletes itself on close; each save replaces the
    // notice text, which stays shown from then on.
    connect(paceButton, &QPushButton::clicked, this, [this] {
        if (ProfileSession *session = selectedSession()) {
            auto *dialog = new PaceDialog(this, *session, app.timeSource());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            connect(dialog, &PaceDialog::saved, this, [this](const QString &text) {
                notice->setText(text);
                notice->show();
            });
            dialog->open();
        }
    });

    // Windows of sessions the application has dropped go first, so the redraw and the windows map
    // agree.
    connect(&app, &Velarion::profilesChanged, this, [this] {
        dropClosedWindows();
        refresh();
    });
    connect(&app, &Velarion::profileStatusChanged, this, &ProfilesWindow::refresh);
    connect(&app, &Velarion::historyChanged, this, &ProfilesWindow::refresh);
    // A run's state is read from its flags, which change without a signal.
    refreshTimer.setInterval(1000);
    // While visible, the timer keeps the rows current; refresh stops it when hidden and showEvent
    // starts it again.
    connect(&refreshTimer, &SourceTimer::timeout, this, &ProfilesWindow::refresh);
    updateButtons();
}

// Only the further profiles' windows are in the map; the program's main window is never deleted
// here.
ProfilesWindow::~ProfilesWindow()
{
    qDeleteAll(windows);
}

void ProfilesWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The keyring box is read from the application on every show, so it shows the current setting,
    // not the last click.
    keyringBox->setChecked(app.profilePasswordsInKeyring());
    refreshTimer.start();
    refresh();
}

// loggedOut falls out of the switch to the final return, as does any value outside the four listed
// states.
QString ProfilesWindow::statusText(ProfileStatus status)
{
    switch (status) {
    case ProfileStatus::loggedOut:
        break;
    case ProfileStatus::captcha:
        return QStringLiteral("ждёт код с картинки");
    case ProfileStatus::loggedIn:
        return QStringLiteral("в сети");
    case ProfileStatus::mailing:
        return QStringLiteral("рассылка");
    }
    return QStringLiteral("не в сети");
}

QString ProfilesWindow::lastRunText(const QString &endReason)
{
    // An empty reason stays empty instead of being passed to endReasonShortText.
    return endReason.isEmpty() ? QString() : endReasonShortText(endReason);
}

void ProfilesWindow::refresh()
{
    // Hidden: the timer stops and nothing is read until showEvent shows the window again.
    if (!isVisible()) {
        refreshTimer.stop();
        return;
    }
    // Rows are drawn at once with the totals last read: zeros before the first read, or for good
    // when there is no history store.
    showRows();
    if (!app.history())
        return;
    // One reading at a time; a refresh meanwhile reads once more after it.
    if (readingTotals_) {
        readTotalsAgain_ = true;
        return;
    }
    // Set before the task starts, so any refresh during the read only sets readTotalsAgain_. Three
    // refreshes during one read therefore cause one more read, not three.
    readingTotals_ = true;
    tasks_.start(QStringLiteral("totals"), [this](WindowLife life) { return readTotals(life); });
}

QCoro::Task<> ProfilesWindow::readTotals(WindowLife life)
{
    // The again-flag is cleared before each read. A refresh during the await sets it, and the loop
    // reads once more.
    do {
        readTotalsAgain_ = false;
        // Totals are asked for the application's clock date, so the counts are for today by that
        // clock.
        const QList<ProfileTotals> totals = co_await app.history()->profileTotals(app.clock().date());
        // After the await the window may be destroyed, so no member is touched in that case.
        if (life.windowGone())
            co_return;
        todayTotals_ = totals;
    } while (readTotalsAgain_);
    readingTotals_ = false;
    // Rows are redrawn only while visible, but refreshed is signalled either way.
    if (isVisible())
        showRows();
    Q_EMIT refreshed();
}

// Each cell keeps its item and changes only what changed: with a hundred profiles refreshed
// every second, new items (or a column sized to its contents at every change) would keep the
// window's thread busy for a second at a time.
void ProfilesWindow::showRows()
{
    // The selected session is taken before the row count changes, and its row is selected again
    // below, so the selection follows the session.
    const QList<ProfileTotals> &today = todayTotals_;
    const QList<ProfileSession *> sessions = app.profiles();
    const ProfileSession *selected = selectedSession();
    // Rows still present keep their items; rows beyond the new count are removed with their items.
    table->setRowCount(int(sessions.size()));
    for (int row = 0; row < sessions.size(); ++row) {
        ProfileSession *session = sessions[row];
        const QString id = session->profileId();
        DayTotals totals;
        // A linear scan per session; when several entries match, the last wins. An empty ID never
        // matches, so that row shows zeros.
        for (const ProfileTotals &p : today) {
            if (!id.isEmpty() && p.profile == id)
                totals = p.totals;
        }
        const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
        // The main window's profile may have no ID yet; it shows the firstWithoutId caption
        // instead.
        showCell(row, idColumn, id.isEmpty() ? firstWithoutId : id);
        // A failed captcha or login: at a glance in red, the reason on the pointer.
        const QString problem = session->loginProblem();
        // A login problem adds a marker to the state text; the problem itself becomes the cell's
        // tooltip.
        const QString state = statusText(session->status()) + (problem.isEmpty() ? QString() : QStringLiteral(" — ошибка входа"));
        QTableWidgetItem *stateCell = showCell(row, stateColumn, state, problem);
        // The default brush puts back the normal colour once the problem is gone.
        stateCell->setForeground(problem.isEmpty() ? QBrush() : QBrush(QColor(0xb0, 0x00, 0x00)));
        showCell(row, sentColumn, QString::number(totals.sent), {}, right);
        showCell(row, notSentColumn, QString::number(totals.notSent), {}, right);
        const QString end = session->lastRunEnd();
        // The column shows the short reason, and the tooltip shows the full one.
        showCell(row, lastRunColumn, lastRunText(end), end.isEmpty() ? QString() : endReasonText(end));
        if (session == selected)
            table->selectRow(row);
    }
    table->resizeColumnsToContents();
    // The selected session's mailing or paused state may have changed, so the buttons are updated
    // on every redraw.
    updateButtons();
}

QTableWidgetItem *ProfilesWindow::showCell(int row, Column column, const QString &text, const QString &toolTip,
                                           Qt::Alignment alignment)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item) {
        item = cell(text, alignment);
        table->setItem(row, column, item);
    }
    // An item's setters let an unchanged value be.
    item->setText(text);
    item->setToolTip(toolTip);
    // Alignment is set on every call, as for a reused item it may differ from the one it was made
    // with.
    item->setTextAlignment(alignment);
    return item;
}

ProfileSession *ProfilesWindow::selectedSession() const
{
    // Only the first range's top row counts. It maps to app.profiles() by index, and a row past
    // the end of that list gives null.
    const QList<QTableWidgetSelectionRange> ranges = table->selectedRanges();
    if (ranges.isEmpty())
        return nullptr;
    const QList<ProfileSession *> sessions = app.profiles();
    const int row = ranges.first().topRow();
    return row < sessions.size() ? sessions[row] : nullptr;
}

void ProfilesWindow::updateButtons()
{
    ProfileSession *session = selectedSession();
    openButton->setEnabled(session != nullptr);
    // The first profile belongs to the program's main window and can't be removed.
    removeButton->setEnabled(session && !session->isFirst());
    rememberTicksBox->setEnabled(session != nullptr);
    paceButton->setEnabled(session != nullptr);
    // Pause is enabled only while mailing is active; while paused, the caption offers to resume.
    pauseButton->setEnabled(session && session->state.mailingActive);
    pauseButton->setText(session && session->paused() ? QStringLiteral("Продолжить") : QStringLiteral("Пауза"));
    rememberTicksBox->setChecked(session && session->remembersTicks());
}

void ProfilesWindow::togglePause()
{
    if (ProfileSession *session = selectedSession()) {
        if (session->paused())
            session->resumeRun();
        else
            session->pauseRun();
    }
    // Updated at once so the caption flips without waiting for the next refresh.
    updateButtons();
}

void ProfilesWindow::rememberTicksToggled(bool on)
{
    ProfileSession *session = selectedSession();
    if (!session)
        return;
    // When saving fails, the box goes back to its old state and the reason is shown.
    try {
        session->setRemembersTicks(on);
    } catch (const VelarionError &e) {
        rememberTicksBox->setChecked(!on);
        showRefusal(QStringLiteral("Настройка не сохранена: ") + e.message());
    }
}

MainWindow &ProfilesWindow::openProfile(const QString &profileId)
{
    // The unique_ptr destroys the window if app.openProfile throws, before the map is touched.
    // Ownership passes to the map only after success.
    auto frm = std::make_unique<MainWindow>();
    ProfileSession &session = app.openProfile(profileId, *frm);  // throws, and nothing changes, when refused
    MainWindow *window = frm.release();
    windows.insert(profileId, window);
    window->setDebugWindow(new DebugWindow(*window));  // owned by its main window
    window->setStatisticsWindow(mainWindow.statisticsWindow());
    window->setProfilesWindow(this);
    window->attach(session, app);
    window->setTitle(mainWindow.windowTitle() + QStringLiteral(" — ") + profileId);
    // Each further window a little below and right of the one before, not hidden under it.
    const int offset = 30 * int(windows.size());
    window->move(mainWindow.pos() + QPoint(offset, offset));
    // Emitted before loadSettings starts the login, with the window already set up.
    Q_EMIT profileWindowOpened(window);
    session.loadSettings();  // types the ID in, which fetches the captcha
    refresh();
    return *window;
}

void ProfilesWindow::openStoredProfiles()
{
    // Each stored profile is tried on its own; a failure is logged at level 1 and the loop goes on
    // with the next.
    for (const QString &id : app.storedProfiles()) {
        try {
            MainWindow &window = openProfile(id);
            if (window.session()->windowShown())
                window.show();  // as it was when the program last ended
        } catch (const std::exception &e) {
            app.writeLog(QStringLiteral("анкета ") + id + QStringLiteral(" не открыта: ") + errorMessage(e), 1);
        }
    }
}

MainWindow *ProfilesWindow::windowOf(const ProfileSession &session) const
{
    if (session.isFirst())
        return &mainWindow;
    // value() gives null for an ID with no window.
    return windows.value(session.profileId());
}

void ProfilesWindow::showProfileWindow(ProfileSession &session)
{
    MainWindow *frm = windowOf(session);
    if (!frm)
        return;
    showInFront(*frm);
}

void ProfilesWindow::dropClosedWindows()
{
    // The engine deletes a closed session later; its window goes after it.
    for (auto it = windows.begin(); it != windows.end();) {
        // An entry stays while the application still has its ID. Otherwise the window and its
        // debug window are hidden, and deletion is left to the event loop.
        if (app.profile(it.key())) {
            ++it;
            continue;
        }
        it.value()->hide();
        if (it.value()->debugWindow())
            it.value()->debugWindow()->hide();
        it.value()->deleteLater();
        // erase returns the next entry, so the loop goes on without skipping one.
        it = windows.erase(it);
    }
}

void ProfilesWindow::showRefusal(const QString &text)
{
    // A warning box that doesn't block, deletes itself on close and is found by its object name.
    auto *box = new QMessageBox(QMessageBox::Warning, profilesBoxTitle, text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("refusal"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void ProfilesWindow::askForNewProfile()
{
    // textValueSelected fires only when the dialog is accepted; the text is trimmed before
    // addProfile.
    auto *dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("addDialog"));
    dialog->setWindowTitle(QStringLiteral("Добавить анкету"));
    dialog->setLabelText(QStringLiteral("ID анкеты (латинская буква C и шесть цифр):"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QInputDialog::textValueSelected, this,
            [this](const QString &text) { addProfile(text.trimmed()); });
    dialog->open();  // never exec(): the windows go on
}

bool ProfilesWindow::addProfile(const QString &profileId)
{
    try {
        // Both a malformed ID from typedProfileId and a refusal from openProfile land in the catch
        // and are shown.
        openProfile(typedProfileId(profileId));
        return true;
    } catch (const std::exception &e) {
        showRefusal(QStringLiteral("Анкета не добавлена: ") + errorMessage(e));
        return false;
    }
}

void ProfilesWindow::askToRemoveSelected()
{
    const ProfileSession *session = selectedSession();
    if (!session || session->isFirst())
        return;  // the main window's profile stays
    // The ID is taken now, so the removal targets this profile even if the selection changes while
    // the box is open.
    const QString id = session->profileId();
    auto *box = new QMessageBox(QMessageBox::Question, profilesBoxTitle,
                                QStringLiteral("Удалить анкету %1 из списка? Её рассылка будет остановлена, "
                                               "сохранённый пароль забыт.")
                                    .arg(id),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("removeQuestion"));
    // No is the default, so pressing Enter does not remove the profile.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // finished fires however the box closes; only the Yes button starts the removal, as an
    // application task named with the ID.
    connect(box, &QMessageBox::finished, this, [this, box, id] {
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            app.tasks().start(QStringLiteral("remove-profile ") + id, [this, id] { return removeProfile(id); });
    });
    box->open();
}

QCoro::Task<> ProfilesWindow::keepPasswordsInKeyring(WindowLife life, bool on)
{
    // Disabled during the move, so a second click can't start another one.
    keyringBox->setEnabled(false);
    QCoro::Task<QString> moving = app.keepProfilePasswordsInKeyring(on);
    const QString failure = co_await std::move(moving);
    if (life.windowGone())
        co_return;
    keyringBox->setEnabled(true);
    // Set from the application's actual state, so a failed move shows the old tick again.
    keyringBox->setChecked(app.profilePasswordsInKeyring());
    if (!failure.isEmpty())
        showRefusal(failure);
}

QCoro::Task<> ProfilesWindow::removeProfile(QString profileId)
{
    try {
        // Only the session is closed here; its window goes when dropClosedWindows runs on
        // profilesChanged.
        co_await app.closeProfile(profileId, true);
    } catch (const std::exception &e) {
        showRefusal(QStringLiteral("Анкета %1 удалена не полностью: %2").arg(profileId, errorMessage(e)));
    }
}
