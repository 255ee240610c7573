/*
 * Keeps the profiles window: a table with one row per engine profile showing its state, today's
 * sent and unsent counts from the history store and how its last run ended, with buttons to add,
 * open, remove, pause and set the pace of the selected profile. It also owns the windows of the
 * profiles other than the first in windows, keyed by profile ID, creating each in openProfile and
 * dropping it once the engine no longer has that profile. refresh draws the rows at once and reads
 * the totals through the readTotals coroutine, one reading at a time; it runs on engine signals
 * and on a one-second timer while the window is visible.
 */
#include "profiles_frm.h"

#include "debug_frm.h"
#include "main_frm.h"
#include "pace_frm.h"

#include "core/errors.h"
#include "engine/velarion.h"
#include "storage/history_store.h"

#include <QCheckBox>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QString boxTitle = QStringLiteral("Анкеты");

QPushButton *makeButton(const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption);
    button->setObjectName(QLatin1String(name));
    return button;
}

// Left and vertically centred by default; the number columns pass right alignment.
QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment);
    return item;
}

} // namespace

// Qt::Window with the main window as parent: a separate top-level window that Qt destroys together
// with its parent.
TProfilesFrm::TProfilesFrm(TMainFrm &main, Velarion &a)
    : QWidget(&main, Qt::Window), mainFrm(main), app(a), refreshTimer(a.timeSource())
{
    setObjectName(QStringLiteral("ProfilesFrm"));
    setWindowTitle(QStringLiteral("Анкеты"));

    table = new QTableWidget(0, 5);
    table->setObjectName(QStringLiteral("profileTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Анкета"), QStringLiteral("Состояние"),
                                      QStringLiteral("Отправлено сегодня"), QStringLiteral("Не отправлено"),
                                      QStringLiteral("Последняя рассылка")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);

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
    buttons->addStretch(1);
    rememberTicksBox = new QCheckBox(QStringLiteral("Помнить отмеченные шаблоны"));
    rememberTicksBox->setObjectName(QStringLiteral("rememberTicksBox"));
    rememberTicksBox->setToolTip(QStringLiteral("После получения шаблонов анкета сама отмечает те, что были отмечены в прошлый раз"));
    buttons->addWidget(rememberTicksBox);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addLayout(buttons);
    resize(640, 260);

    connect(addButton, &QPushButton::clicked, this, &TProfilesFrm::askForNewProfile);
    connect(openButton, &QPushButton::clicked, this, [this] {
        if (ProfileSession *session = selectedSession())
            showProfileWindow(*session);
    });
    connect(removeButton, &QPushButton::clicked, this, &TProfilesFrm::askToRemoveSelected);
    connect(table, &QTableWidget::cellDoubleClicked, this, [this] {
        if (ProfileSession *session = selectedSession())
            showProfileWindow(*session);
    });
    connect(table, &QTableWidget::itemSelectionChanged, this, &TProfilesFrm::updateButtons);
    // clicked, not toggled, so the setChecked calls in updateButtons do not write the setting
    // back.
    connect(rememberTicksBox, &QCheckBox::clicked, this, &TProfilesFrm::rememberTicksToggled);
    connect(pauseButton, &QPushButton::clicked, this, &TProfilesFrm::togglePause);
    connect(paceButton, &QPushButton::clicked, this, [this] {
        if (ProfileSession *session = selectedSession()) {
            // Each press opens its own dialog, deleted when it closes.
            auto *dialog = new TPaceFrm(this, *session);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
        }
    });

    // On a change in the profile list, windows of closed profiles go first, then the rows are
    // redrawn.
    connect(&app, &Velarion::profilesChanged, this, [this] {
        dropClosedWindows();
        refresh();
    });
    connect(&app, &Velarion::profileStatusChanged, this, &TProfilesFrm::refresh);
    connect(&app, &Velarion::historyChanged, this, &TProfilesFrm::refresh);
    // A run's state is read from its flags, which change without a signal.
    refreshTimer.setInterval(1000);
    connect(&refreshTimer, &SourceTimer::timeout, this, &TProfilesFrm::refresh);
    // Nothing is selected yet, so the profile buttons start disabled.
    updateButtons();
}

TProfilesFrm::~TProfilesFrm()
{
    // Deletes the profile windows this window created and still holds.
    qDeleteAll(windows);
}

void TProfilesFrm::showInFront()
{
    showNormal();
    raise();
    activateWindow();
}

void TProfilesFrm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The timer starts on each show; refresh stops it once the window is hidden, so a hidden
    // window does not poll.
    refreshTimer.start();
    refresh();
}

QString TProfilesFrm::statusText(ProfileStatus status)
{
    switch (status) {
    case ProfileStatus::loggedOut:
        // loggedOut falls through to the text after the switch, the same one any value outside the
        // cases gets.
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

QString TProfilesFrm::lastRunText(const QString &endReason)
{
    // Only these two ends get a text; any other reason leaves the cell empty.
    if (endReason == RunEnd::quotas)
        return QStringLiteral("квоты исчерпаны");
    if (endReason == RunEnd::profileMaximum)
        return QStringLiteral("максимум анкеты");
    return {};
}

void TProfilesFrm::refresh()
{
    // Hidden: the timer stops and both drawing and reading are skipped until the next showEvent
    // starts them again.
    if (!isVisible()) {
        refreshTimer.stop();
        return;
    }
    // Rows are drawn at once with the last totals, before the new reading returns.
    showRows();
    if (!app.history())
        return;
    // One reading at a time; a refresh meanwhile reads once more after it.
    if (readingTotals_) {
        readTotalsAgain_ = true;
        return;
    }
    readingTotals_ = true;
    // Started without awaiting it; the flag is set first, so a refresh during the reading only
    // asks for one more.
    readTotals();
}

QCoro::Task<> TProfilesFrm::readTotals()
{
    const QPointer<TProfilesFrm> self(this);  // the window may be gone when the reading comes back
    do {
        // Cleared before each reading, so a refresh during the await makes the loop read again;
        // two refreshes during one reading still give only one more reading.
        readTotalsAgain_ = false;
        const QList<ProfileTotals> totals = co_await app.history()->profileTotals(app.clock().date());
        // When the window was destroyed, nothing of it is touched, including readingTotals_.
        if (!self)
            co_return;
        todayTotals_ = totals;
    } while (readTotalsAgain_);
    readingTotals_ = false;
    // Hidden meanwhile: the totals are kept but not drawn; refreshed is emitted either way.
    if (isVisible())
        showRows();
    Q_EMIT refreshed();
}

void TProfilesFrm::showRows()
{
    const QList<ProfileTotals> &today = todayTotals_;
    const QList<ProfileSession *> sessions = app.profiles();
    // The selected session is noted before the rows are rewritten and selected again by pointer,
    // even when its row has moved.
    const ProfileSession *selected = selectedSession();
    table->setRowCount(int(sessions.size()));
    for (int row = 0; row < sessions.size(); ++row) {
        ProfileSession *session = sessions[row];
        const QString id = session->profileId();
        DayTotals totals;
        // An empty ID never matches, so a profile without an ID shows zeros; if several totals
        // share an ID, the last one wins.
        for (const ProfileTotals &p : today) {
            if (!id.isEmpty() && p.profile == id)
                totals = p.totals;
        }
        const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
        // A profile still without an ID is shown as firstWithoutId.
        table->setItem(row, idColumn, cell(id.isEmpty() ? firstWithoutId : id));
        QTableWidgetItem *state = cell(statusText(session->status()));
        // Any login problem text, whatever the state, adds the error mark to the state cell.
        if (const QString problem = session->loginProblem(); !problem.isEmpty()) {
            // A failed captcha or login: at a glance in red, the reason on the pointer.
            state->setText(state->text() + QStringLiteral(" — ошибка входа"));
            state->setForeground(QColor(0xb0, 0x00, 0x00));
            state->setToolTip(problem);
        }
        table->setItem(row, stateColumn, state);
        table->setItem(row, sentColumn, cell(QString::number(totals.sent), right));
        table->setItem(row, notSentColumn, cell(QString::number(totals.notSent), right));
        table->setItem(row, lastRunColumn, cell(lastRunText(session->lastRunEnd())));
        if (session == selected)
            table->selectRow(row);
    }
    updateButtons();
}

ProfileSession *TProfilesFrm::selectedSession() const
{
    const QList<QTableWidgetSelectionRange> ranges = table->selectedRanges();
    if (ranges.isEmpty())
        return nullptr;
    const QList<ProfileSession *> sessions = app.profiles();
    const int row = ranges.first().topRow();
    // The row index maps onto the order of app.profiles(); a row past its end gives null.
    return row < sessions.size() ? sessions[row] : nullptr;
}

void TProfilesFrm::updateButtons()
{
    ProfileSession *session = selectedSession();
    openButton->setEnabled(session != nullptr);
    // The first profile cannot be removed, and pause works only while a mailing is active.
    removeButton->setEnabled(session && !session->isFirst());
    rememberTicksBox->setEnabled(session != nullptr);
    paceButton->setEnabled(session != nullptr);
    pauseButton->setEnabled(session && session->state.mailingActive);
    pauseButton->setText(session && session->paused() ? QStringLiteral("Продолжить") : QStringLiteral("Пауза"));
    rememberTicksBox->setChecked(session && session->remembersTicks());
}

void TProfilesFrm::togglePause()
{
    if (ProfileSession *session = selectedSession()) {
        if (session->paused())
            session->resumeRun();
        else
            session->pauseRun();
    }
    updateButtons();
}

void TProfilesFrm::rememberTicksToggled(bool on)
{
    ProfileSession *session = selectedSession();
    if (!session)
        return;
    try {
        session->setRemembersTicks(on);
    } catch (const VelarionError &e) {
        // A failed write puts the box back as it was before the click and tells the reason in a
        // warning box.
        rememberTicksBox->setChecked(!on);
        showRefusal(QStringLiteral("Настройка не сохранена: ") + e.message());
    }
}

TMainFrm &TProfilesFrm::openProfile(const QString &profileId)
{
    auto frm = std::make_unique<TMainFrm>();
    ProfileSession &session = app.openProfile(profileId, *frm);  // throws, and nothing changes, when refused
    // Released only after openProfile succeeded; on a throw the unique_ptr deletes the new window.
    TMainFrm *window = frm.release();
    windows.insert(profileId, window);
    window->setDebugFrm(new TDebugFrm(*window));  // owned by its main window
    window->setStatsFrm(mainFrm.statsFrm());
    window->setProfilesFrm(this);
    window->attach(session);
    window->setTitle(mainFrm.windowTitle() + QStringLiteral(" — ") + profileId);
    // Each further window a little below and right of the one before, not hidden under it.
    const int offset = 30 * int(windows.size());
    // The count includes the new window, so the first extra window sits 30 pixels down and right
    // of the main one, the third 90.
    window->move(mainFrm.pos() + QPoint(offset, offset));
    Q_EMIT profileWindowOpened(window);
    // Settings load only after attach, as attach requires.
    session.loadSettings();  // types the ID in, which fetches the captcha
    refresh();
    return *window;
}

void TProfilesFrm::openStoredProfiles()
{
    for (const QString &id : app.storedProfiles()) {
        try {
            // A profile that fails to open is logged, and the ones after it still open.
            openProfile(id);
        } catch (const std::exception &e) {
            app.writeLog(QStringLiteral("анкета ") + id + QStringLiteral(" не открыта: ") + errorMessage(e), 1);
        }
    }
}

TMainFrm *TProfilesFrm::windowOf(const ProfileSession &session) const
{
    // The first profile's window is the main one; any other comes from windows, null when it has
    // none.
    if (session.isFirst())
        return &mainFrm;
    return windows.value(session.profileId());
}

void TProfilesFrm::showProfileWindow(ProfileSession &session)
{
    TMainFrm *frm = windowOf(session);
    if (!frm)
        return;
    frm->showNormal();
    frm->raise();
    frm->activateWindow();
}

void TProfilesFrm::dropClosedWindows()
{
    // The engine deletes a closed session later; its window goes after it.
    for (auto it = windows.begin(); it != windows.end();) {
        // A window stays while the engine still knows its ID; otherwise it and its debug window
        // are hidden, it is deleted later, and erase returns the next entry.
        if (app.profile(it.key())) {
            ++it;
            continue;
        }
        it.value()->hide();
        if (it.value()->debugFrm())
            it.value()->debugFrm()->hide();
        it.value()->deleteLater();
        it = windows.erase(it);
    }
}

void TProfilesFrm::showRefusal(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, boxTitle, text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("refusal"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TProfilesFrm::askForNewProfile()
{
    auto *dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("addDialog"));
    dialog->setWindowTitle(QStringLiteral("Добавить анкету"));
    dialog->setLabelText(QStringLiteral("ID анкеты (буква C и шесть цифр):"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QInputDialog::textValueSelected, this,
            [this](const QString &text) { addProfile(text.trimmed()); });
    dialog->open();  // never exec(): the windows go on
}

bool TProfilesFrm::addProfile(const QString &profileId)
{
    try {
        openProfile(profileId);
        return true;
    } catch (const std::exception &e) {
        showRefusal(QStringLiteral("Анкета не добавлена: ") + errorMessage(e));
        return false;
    }
}

void TProfilesFrm::askToRemoveSelected()
{
    const ProfileSession *session = selectedSession();
    if (!session || session->isFirst())
        return;  // the main window's profile stays
    const QString id = session->profileId();
    auto *box = new QMessageBox(QMessageBox::Question, boxTitle,
                                QStringLiteral("Удалить анкету %1 из списка? Её рассылка будет остановлена, "
                                               "сохранённый пароль забыт.")
                                    .arg(id),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("removeQuestion"));
    // No is the default, so Enter alone does not remove the profile.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, id] {
        // Only a click on Yes removes; closing the box any other way does nothing. The removal
        // runs as an engine task named after the profile.
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            app.tasks().start(QStringLiteral("remove-profile ") + id, [this, id] { return removeProfile(id); });
    });
    box->open();
}

QCoro::Task<> TProfilesFrm::removeProfile(QString profileId)
{
    try {
        co_await app.closeProfile(profileId, true);
    } catch (const std::exception &e) {
        // A failure during the closing is reported as a removal that was not completed.
        showRefusal(QStringLiteral("Анкета %1 удалена не полностью: %2").arg(profileId, errorMessage(e)));
    }
}
