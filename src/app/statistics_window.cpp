/*
 * Shows the mailing statistics: today's totals per profile and template, a bar chart of recent
 * days, one day's attempts, the attempts to one man, and CSV exports. When an agency history
 * server is set, a second scope shows the agency's figures per machine and per week. Every reading
 * is a coroutine started through tasks_ under a name ("reading", "man", "export", "week-export").
 * After each co_await it checks life.windowGone() before touching any widget. refresh() lets one
 * reading run at a time and uses refreshAgain_ to make reload() go round once more. The agency
 * scope keeps its last good reading in lastAgency_ to show when the server fails for the same
 * filter and day. Both exports report through exportStatus and end in endExport().
 */
#include "statistics_window.h"

#include "history_server_dialog.h"
#include "history_texts.h"

#include "core/errors.h"
#include "core/failure_reason.h"
#include "core/profile_id.h"
#include "engine/operator_errors.h"
#include "engine/velarion.h"
#include "history/agency_server.h"
#include "history/history.h"
#include "history/history_store.h"
#include "history/server_failure.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <tuple>

namespace {

// Builds a read-only table whose rows are selected whole, with no row numbers and rows as tall as
// the font plus 6 pixels. The column count comes from headers; an empty list gives zero columns,
// which weekTable relies on until showWeek() sets its own.
QTableWidget *makeTable(const char *name, const QStringList &headers)
{
    auto *table = new QTableWidget(0, int(headers.size()));
    table->setObjectName(QLatin1String(name));
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// A date field shown as day.month.year, with a calendar to pick from.
QDateEdit *makeDateEdit(const char *name)
{
    auto *edit = new QDateEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    return edit;
}

// Fills a row from column 0 onward; the row must already exist, so callers set the row count
// first. setItem() replaces any item left from an earlier filling, so the table holds no stale
// cells.
void setRow(QTableWidget *table, int row, const QStringList &cells)
{
    for (int column = 0; column < cells.size(); ++column)
    {
        auto *item = new QTableWidgetItem(cells[column]);
        item->setToolTip(cells[column]);  // a cell cut short with "…" reads whole on the pointer
        table->setItem(row, column, item);
    }
}

// Asks where to save a CSV file, suggesting name in the home folder; chosen hears the path. Never
// exec(): the window goes on meanwhile.
void askForCsvFile(QWidget *parent, const QString &title, const QString &name, const std::function<void(QString)> &chosen)
{
    // The dialog lives on the heap and WA_DeleteOnClose frees it once it closes. The connection
    // uses parent as its context, so chosen is not called after the parent is destroyed. The
    // default suffix adds ".csv" when the operator types a bare name.
    auto *dialog = new QFileDialog(parent, title, QDir::home().filePath(name), QStringLiteral("CSV (*.csv)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, parent, chosen);
    dialog->open();
}

// Fill and border share one colour, so a bar shows no outline of another shade.
QBarSet *barSet(const QString &label, QColor colour)
{
    auto *set = new QBarSet(label);
    set->setColor(colour);
    set->setBorderColor(colour);
    return set;
}

} // namespace

// Builds every widget up front; the agency-only groups start hidden and showAgencyScope() swaps
// them in. Item 0 of the profile filter carries an empty string, which profileFilter() returns to
// mean all profiles.
StatisticsWindow::StatisticsWindow(QWidget &parent, Velarion &a) : QWidget(&parent, Qt::Window), app(a), tasks_(a.timeSource())
{
    setObjectName(QStringLiteral("StatsFrm"));
    setWindowTitle(QStringLiteral("Статистика рассылки"));
    resize(1340, 690);  // with its frame within a 1366×768 screen: the agency's three tables side by side

    profileCombo = new QComboBox;
    profileCombo->setObjectName(QStringLiteral("profileFilter"));
    profileCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    profileCombo->addItem(QStringLiteral("Все анкеты"), QString());
    scopeCombo = new QComboBox;
    scopeCombo->setObjectName(QStringLiteral("scope"));
    scopeCombo->addItem(QStringLiteral("Эта программа"));
    scopeCombo->addItem(QStringLiteral("Всё агентство"));
    serverLabel = new QLabel;
    serverLabel->setObjectName(QStringLiteral("historyServer"));
    serverLabel->setWordWrap(true);
    // Decided once, here: without a server set, the scope choice and the server header stay
    // hidden, so agencyScope(), which means index 1, can never become true.
    const bool agencyServer = app.historyServer().isSet();
    scopeCombo->setVisible(agencyServer);
    serverLabel->setVisible(agencyServer);
    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(scopeCombo);
    filterRow->addWidget(new QLabel(QStringLiteral("Анкета:")));
    filterRow->addWidget(profileCombo);
    agencyDataLabel = new QLabel;
    agencyDataLabel->setObjectName(QStringLiteral("agencyData"));
    QFont noticeFont = agencyDataLabel->font();
    noticeFont.setBold(true);
    agencyDataLabel->setFont(noticeFont);
    agencyDataLabel->hide();
    filterRow->addWidget(agencyDataLabel);
    filterRow->addStretch(1);
    auto *serverButton = new QPushButton(QStringLiteral("Сервер агентства…"));
    serverButton->setObjectName(QStringLiteral("historyServerButton"));
    connect(serverButton, &QPushButton::clicked, this, [this] { openHistoryServerDialog(this, app); });
    filterRow->addWidget(serverButton);

    chartSeries = new QBarSeries;
    auto *chart = new QChart;
    chart->addSeries(chartSeries);
    // The title shows chartDays, the same count that reload() and readAgency() use to pick the
    // chart's first day.
    chart->setTitle(QStringLiteral("Последние %1 дней").arg(chartDays));
    chart->legend()->setAlignment(Qt::AlignBottom);
    daysAxis = new QBarCategoryAxis;
    daysAxis->setTruncateLabels(false);
    countAxis = new QValueAxis;
    countAxis->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(daysAxis, Qt::AlignBottom);
    chart->addAxis(countAxis, Qt::AlignLeft);
    chartSeries->attachAxis(daysAxis);
    chartSeries->attachAxis(countAxis);
    chartView = new QChartView(chart);
    chartView->setObjectName(QStringLiteral("chart"));
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setMinimumHeight(190);

    templateTable = makeTable("templateTable", {QStringLiteral("Шаблон"), QStringLiteral("Отправлено"),
                                                QStringLiteral("Не отправлено")});
    profileTable = makeTable("profileTable", {QStringLiteral("Анкета"), QStringLiteral("Отправлено"),
                                              QStringLiteral("Не отправлено"), QStringLiteral("Ошибки")});
    // Side by side in half the window each: the counts as wide as their headers, the name
    // column takes the rest, no scrolling.
    for (QTableWidget *table : {templateTable, profileTable}) {
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        table->horizontalHeader()->setStretchLastSection(false);
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    lastRunLabel = new QLabel;
    lastRunLabel->setObjectName(QStringLiteral("lastRun"));
    lastRunLabel->setWordWrap(true);
    lastRunLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Reserves two lines, so the layout does not jump between the one-line "running" text and the
    // two-line summary of a finished run.
    lastRunLabel->setMinimumHeight(2 * lastRunLabel->fontMetrics().lineSpacing());  // the summary is two lines
    auto *today = new QGroupBox(QStringLiteral("Сегодня по шаблонам"));
    (new QVBoxLayout(today))->addWidget(templateTable);
    auto *todayProfiles = new QGroupBox(QStringLiteral("Сегодня по анкетам"));
    (new QVBoxLayout(todayProfiles))->addWidget(profileTable);
    lastRunGroup = new QGroupBox(QStringLiteral("Последняя рассылка"));
    (new QVBoxLayout(lastRunGroup))->addWidget(lastRunLabel);
    machineTable = makeTable("machineTable", {QStringLiteral("Машина"), QStringLiteral("Анкета"), QStringLiteral("Отправлено"),
                                              QStringLiteral("Не отправлено"), QStringLiteral("Ошибки")});
    machineTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    machineTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    machineTable->horizontalHeader()->setStretchLastSection(false);
    machineTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    machineGroup = new QGroupBox(QStringLiteral("Сегодня по машинам"));
    (new QVBoxLayout(machineGroup))->addWidget(machineTable);
    // Shown only in the agency scope, where it takes the place of the man lookup in the row of
    // tables.
    machineGroup->hide();
    auto *middle = new QHBoxLayout;
    middle->addWidget(today, 2);
    middle->addWidget(todayProfiles, 2);
    middle->addWidget(machineGroup, 3);  // a machine's name and a profile beside the counts

    dayEdit = makeDateEdit("day");
    attemptTable = makeTable("attemptTable", {QStringLiteral("Время"), QStringLiteral("Мужчина"), QStringLiteral("Шаблон"),
                                              QStringLiteral("Результат")});
    auto *attempts = new QGroupBox(QStringLiteral("Попытки за день"));
    auto *attemptsLayout = new QGridLayout(attempts);
    attemptsLayout->addWidget(new QLabel(QStringLiteral("День:")), 0, 0);
    attemptsLayout->addWidget(dayEdit, 0, 1);
    attemptsLayout->setColumnStretch(2, 1);
    attemptsLayout->addWidget(attemptTable, 1, 0, 1, 3);

    manEdit = new QLineEdit;
    manEdit->setObjectName(QStringLiteral("manId"));
    manEdit->setPlaceholderText(QStringLiteral("ID мужчины"));
    manEdit->setClearButtonEnabled(true);
    auto *findManButton = new QPushButton(QStringLiteral("Найти"));
    findManButton->setObjectName(QStringLiteral("findMan"));
    manTable = makeTable("manTable", {QStringLiteral("Когда"), QStringLiteral("Анкета"), QStringLiteral("Шаблон"),
                                      QStringLiteral("Результат")});
    manStatus = new QLabel;
    manStatus->setObjectName(QStringLiteral("manStatus"));
    manGroup = new QGroupBox(QStringLiteral("Попытки к мужчине"));
    auto *manLayout = new QGridLayout(manGroup);
    manLayout->addWidget(new QLabel(QStringLiteral("Мужчина:")), 0, 0);
    manLayout->addWidget(manEdit, 0, 1);
    manLayout->addWidget(findManButton, 0, 2);
    manLayout->setColumnStretch(3, 1);
    manLayout->addWidget(manTable, 1, 0, 1, 4);
    manLayout->addWidget(manStatus, 2, 0, 1, 4);
    // The result takes the room the time, profile and template leave; cut short, it reads whole
    // on the pointer.
    for (QTableWidget *table : {attemptTable, manTable}) {
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
        table->horizontalHeader()->setStretchLastSection(false);
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // No headers yet: showWeek() sets the columns each time, since they are the dates of the week
    // shown.
    weekTable = makeTable("weekTable", {});
    weekTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    weekTable->horizontalHeader()->setStretchLastSection(false);
    weekTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    weekExportButton = new QPushButton(QStringLiteral("Сохранить неделю в CSV…"));
    weekExportButton->setObjectName(QStringLiteral("weekExportButton"));
    weekGroup = new QGroupBox;
    auto *weekLayout = new QGridLayout(weekGroup);
    weekLayout->addWidget(new QLabel(QStringLiteral("Отправлено / не отправлено по дням")), 0, 0);
    weekLayout->setColumnStretch(1, 1);
    weekLayout->addWidget(weekExportButton, 0, 2);
    weekLayout->addWidget(weekTable, 1, 0, 1, 3);
    weekGroup->hide();
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(attempts, 1);
    bottom->addWidget(manGroup, 1);
    bottom->addWidget(weekGroup, 1);  // in the agency's scope, in the man's place

    exportFrom = makeDateEdit("exportFrom");
    exportTo = makeDateEdit("exportTo");
    exportButton = new QPushButton(QStringLiteral("Сохранить в CSV…"));
    exportButton->setObjectName(QStringLiteral("exportButton"));
    auto *exportRow = new QHBoxLayout;
    exportRow->addWidget(new QLabel(QStringLiteral("Попытки с")));
    exportRow->addWidget(exportFrom);
    exportRow->addWidget(new QLabel(QStringLiteral("по")));
    exportRow->addWidget(exportTo);
    exportRow->addWidget(exportButton);
    exportProgress = new QProgressBar;
    exportProgress->setObjectName(QStringLiteral("exportProgress"));
    exportProgress->setVisible(false);
    exportRow->addWidget(exportProgress, 1);
    cancelExportButton = new QPushButton(QStringLiteral("Отменить"));
    cancelExportButton->setObjectName(QStringLiteral("cancelExport"));
    cancelExportButton->setVisible(false);
    exportRow->addWidget(cancelExportButton);
    exportStatus = new QLabel;
    exportStatus->setObjectName(QStringLiteral("exportStatus"));
    exportRow->addWidget(exportStatus);
    exportRow->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(serverLabel);
    layout->addLayout(filterRow);
    layout->addWidget(chartView, 3);
    layout->addWidget(lastRunGroup);
    layout->addLayout(middle, 3);
    layout->addLayout(bottom, 5);
    layout->addLayout(exportRow);

    // The dates are set before dateChanged is connected, so setting them here starts no reading.
    // The first reading comes from showEvent().
    const QDate now = this->today();
    for (QDateEdit *edit : {dayEdit, exportFrom, exportTo})
        edit->setDate(now);
    connect(dayEdit, &QDateEdit::dateChanged, this, &StatisticsWindow::refresh);
    connect(exportButton, &QPushButton::clicked, this, &StatisticsWindow::chooseExportFile);
    connect(cancelExportButton, &QPushButton::clicked, this, &StatisticsWindow::cancelExport);
    connect(findManButton, &QPushButton::clicked, this, &StatisticsWindow::lookUpMan);
    connect(manEdit, &QLineEdit::returnPressed, this, &StatisticsWindow::lookUpMan);
    // showProfiles() rebuilds this combo under a QSignalBlocker, so that rebuild does not call
    // refresh() again from inside a reading.
    connect(profileCombo, &QComboBox::currentIndexChanged, this, &StatisticsWindow::refresh);
    connect(weekExportButton, &QPushButton::clicked, this, &StatisticsWindow::chooseWeekFile);
    // Switching scope first swaps the visible groups, then reads the figures of the new scope.
    connect(scopeCombo, &QComboBox::currentIndexChanged, this, [this] {
        showAgencyScope();
        refresh();
    });
    connect(&app.historyServerStatus(), &HistoryServerStatus::away, this, &StatisticsWindow::showServer);
    // Once the server is back, the header returns to "connected" and the figures are read again
    // from it.
    connect(&app.historyServerStatus(), &HistoryServerStatus::back, this, [this] {
        showServer(QString());
        refresh();
    });
    // Starts the header in the connected state; an away signal later replaces it with the reason.
    if (agencyServer)
        showServer(QString());
    connect(&app, &Velarion::historyChanged, this, &StatisticsWindow::refresh);
    // While the server stays away, the header says whether a run is going.
    connect(&app, &Velarion::profileStatusChanged, this, [this] {
        if (!serverFailure_.isEmpty())
            showServer(serverFailure_);
    });
    connect(&app, &Velarion::profilesChanged, this, &StatisticsWindow::refresh);
}

QDate StatisticsWindow::today() const
{
    // "Today" follows the engine's clock, not the system date, so every reading and default date
    // uses one source of time.
    return app.clock().date();
}

// refresh() does nothing while the window is hidden, so the figures are read here each time it
// opens.
void StatisticsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

// Nothing is read while the window is hidden or the engine has no history; the next showEvent() or
// change signal starts the reading.
void StatisticsWindow::refresh()
{
    if (!isVisible() || !app.history())
        return;
    // One reading at a time; what changes meanwhile is read once more after it.
    if (refreshing_) {
        refreshAgain_ = true;
        return;
    }
    refreshing_ = true;
    tasks_.start(QStringLiteral("reading"), [this](WindowLife life) { return reload(life); });
}

// Each round reads and shows the profile totals, the chart, the template totals, the chosen day's
// attempts and the last run, in that order, so the tables fill one after another. If the window is
// gone after an await, the coroutine ends without touching the widgets and without resetting
// refreshing_.
QCoro::Task<> StatisticsWindow::reload(WindowLife life)
{
    do {
        refreshAgain_ = false;
        if (agencyScope()) {
            // reloadAgency() returns false only when the window went away. continue jumps to the
            // loop's condition, so the agency scope also honours refreshAgain_.
            if (!co_await reloadAgency(life))
                co_return;
            continue;
        }
        History *history = app.history();
        const QDate day = today();
        // Profile totals are not filtered by profile; showProfiles() also uses them to rebuild the
        // filter's choices.
        const QList<ProfileTotals> totals = co_await history->profileTotals(day);
        if (life.windowGone())
            co_return;
        showProfiles(totals);
        const QString profile = profileFilter();
        // The chart covers chartDays days ending today. With chartDays 7, it runs from today minus
        // 6 days to today, both included.
        const QList<DayTotals> days = co_await history->dailyTotals(day.addDays(1 - chartDays), day, profile);
        if (life.windowGone())
            co_return;
        showChart(days);
        const QList<TemplateTotals> templates = co_await history->templateTotals(day, profile);
        if (life.windowGone())
            co_return;
        showTemplates(templates);
        // The attempts table follows the day picked in dayEdit, not today, while the totals above
        // stay on today.
        const QDate shownDay = dayEdit->date();
        const QList<AttemptRecord> attempts = co_await history->attempts(shownDay, shownDay, profile);
        if (life.windowGone())
            co_return;
        showAttempts(attempts);
        const std::optional<RunRecord> run = co_await history->lastRun(profile);
        if (life.windowGone())
            co_return;
        showLastRun(run);
    } while (refreshAgain_ && isVisible());
    refreshing_ = false;
    Q_EMIT refreshed();
}

// Returns false only when the window went away meanwhile; every other case, failures included, has
// shown something and returns true.
QCoro::Task<bool> StatisticsWindow::reloadAgency(WindowLife life)
{
    if (!app.historyServer().isSet()) {
        // With no server set, all agency tables are emptied and the note says why.
        showAgency(nullptr, QStringLiteral("Сервер агентства не задан: данных агентства нет."));
        co_return true;
    }
    // The filter and day are captured before reading. A change during the read therefore starts
    // another round instead of mixing figures.
    AgencyFigures read{profileFilter(), dayEdit->date()};
    try {
        if (!co_await readAgency(read, life))
            co_return false;
    } catch (const VelarionError &e) {
        if (life.windowGone())
            co_return false;
        // The header takes the server's message. The tables keep the previous figures only when
        // they were read for the same profile and day.
        showServer(e.message());
        // Figures read for another filter or day are not these.
        const bool kept = lastAgency_ && lastAgency_->profile == read.profile && lastAgency_->shownDay == read.shownDay;
        if (!kept) {
            showAgency(nullptr, QStringLiteral("Данных агентства нет: прочитать их с сервера не удалось."));
            co_return true;
        }
        // The note tells when the kept figures were read: the time alone when that was today, such
        // as 09:15; otherwise day.month and the time.
        const QDateTime at = lastAgency_->readAt;
        const QString when = at.date() == today() ? at.toString(QStringLiteral("HH:mm"))
                                                  : at.toString(QStringLiteral("dd.MM HH:mm"));
        showAgency(&*lastAgency_, QStringLiteral("Новых данных агентства нет: показаны данные на %1.").arg(when));
        co_return true;
    }
    // A full reading replaces lastAgency_, so a later failure falls back to these figures. The
    // header is set back to connected unless the status object still reports the server away.
    lastAgency_ = std::move(read);
    showAgency(&*lastAgency_, QString());
    if (!app.historyServerStatus().isAway())
        showServer(QString());
    co_return true;
}

// Every reading of the agency's scope into figures, one after another; false when the window
// went away meanwhile. Throws VelarionError when the server could not be read.
QCoro::Task<bool> StatisticsWindow::readAgency(AgencyFigures &figures, WindowLife life)
{
    History &history = *app.history();
    const QDate day = today();
    // Profile and machine totals are read for today across every profile; the chart, templates,
    // attempts and week follow figures.profile.
    figures.profiles = co_await history.agencyProfileTotals(day);
    if (life.windowGone())
        co_return false;
    figures.machines = co_await history.agencyOriginTotals(day);
    if (life.windowGone())
        co_return false;
    figures.days = co_await history.agencyDailyTotals(day.addDays(1 - chartDays), day, figures.profile);
    if (life.windowGone())
        co_return false;
    figures.templates = co_await history.agencyTemplateTotals(day, figures.profile);
    if (life.windowGone())
        co_return false;
    const QList<OriginatedAttempt> attempts = co_await history.agencyAttempts(figures.shownDay, figures.shownDay, figures.profile);
    if (life.windowGone())
        co_return false;
    // The agency's attempts come with their origin, but the attempts table shows only the record,
    // as in this program's scope.
    for (const OriginatedAttempt &a : attempts)
        figures.attempts.append(a.record);
    // The week ends on the picked day, not today: with agencyWeekDays 7, it is that day and the 6
    // days before it.
    figures.week = co_await history.agencyOriginDailyTotals(figures.shownDay.addDays(1 - agencyWeekDays), figures.shownDay,
                                                            figures.profile);
    if (life.windowGone())
        co_return false;
    // Stamped only after every reading succeeded, so readAt always belongs to a complete set of
    // figures.
    figures.readAt = app.clock();
    co_return true;
}

// A null figures shows empty lists through none. none still carries the current filter and day, so
// the week's title and date columns stay right. An empty note hides the note label.
void StatisticsWindow::showAgency(const AgencyFigures *figures, const QString &note)
{
    const AgencyFigures none{profileFilter(), dayEdit->date()};
    const AgencyFigures &shown = figures ? *figures : none;
    showProfiles(shown.profiles);
    showMachines(shown.machines);
    showChart(shown.days);
    showTemplates(shown.templates);
    showAttempts(shown.attempts);
    showWeek(shown.week, shown.shownDay);
    agencyDataLabel->setText(note);
    agencyDataLabel->setVisible(!note.isEmpty());
}

// The agency's scope shows no figure of this program alone: its last run and its attempts to a
// man give way to the agency's today per machine and week.
void StatisticsWindow::showAgencyScope()
{
    // The note label returns only in the agency scope and only when it has text.
    const bool agency = agencyScope();
    machineGroup->setVisible(agency);
    weekGroup->setVisible(agency);
    lastRunGroup->setVisible(!agency);
    manGroup->setVisible(!agency);
    agencyDataLabel->setVisible(agency && !agencyDataLabel->text().isEmpty());
}

bool StatisticsWindow::agencyScope() const
{
    return scopeCombo->currentIndex() == 1;
}

// The cell shows machineLabel() of the origin, and the tooltip shows the machine's own name behind
// that label.
void StatisticsWindow::showMachines(const QList<OriginTotals> &totals)
{
    machineTable->setRowCount(int(totals.size()));
    for (int row = 0; row < totals.size(); ++row) {
        const OriginTotals &t = totals[row];
        setRow(machineTable, row, {machineLabel(t.origin), t.profile, QString::number(t.totals.sent), QString::number(t.totals.notSent),
                                   QString::number(t.totals.failed)});
        machineTable->item(row, 0)->setToolTip(t.origin.machine);
    }
}

// A row per machine and profile, a column per day of the week ending on lastDay: "sent / not sent".
void StatisticsWindow::showWeek(const QList<OriginTotals> &week, QDate lastDay)
{
    // The title and the date columns follow lastDay. With agencyWeekDays 7 and a last day of the
    // 14th, the columns run from the 8th to the 14th, after the machine and profile columns.
    const QDate first = lastDay.addDays(1 - agencyWeekDays);
    weekGroup->setTitle(QStringLiteral("Неделя по машинам и анкетам: %1 – %2")
                            .arg(first.toString(QStringLiteral("dd.MM.yyyy")), lastDay.toString(QStringLiteral("dd.MM.yyyy"))));
    QStringList headers{QStringLiteral("Машина"), QStringLiteral("Анкета")};
    for (int i = 0; i < agencyWeekDays; ++i)
        headers << first.addDays(i).toString(QStringLiteral("dd.MM"));
    weekTable->setColumnCount(int(headers.size()));
    weekTable->setHorizontalHeaderLabels(headers);
    // The column count was just reset, so the stretch of the name column is set again on each
    // call.
    weekTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);

    // The rows in the order of the machines' names, then the profiles.
    std::map<std::tuple<QString, QString, QString>, QStringList> cells;
    for (const OriginTotals &t : week) {
        QStringList &row = cells[{machineLabel(t.origin), t.origin.machine, t.profile}];
        if (row.isEmpty()) {
            // A new row starts with a dash in every day, so a day without figures reads as a dash,
            // not as zero.
            row = QStringList(agencyWeekDays + 2, QStringLiteral("–"));
            row[0] = machineLabel(t.origin);
            row[1] = t.profile;
        }
        // Days from the first day plus the two name columns: the week's third day, two days after
        // the first, lands in column 4. Figures outside the week are dropped.
        const qint64 column = first.daysTo(t.totals.day) + 2;
        if (column >= 2 && column < row.size())
            row[column] = QStringLiteral("%1 / %2").arg(t.totals.sent).arg(t.totals.notSent);
    }
    weekTable->setRowCount(int(cells.size()));
    int row = 0;
    for (const auto &[key, texts] : cells) {
        setRow(weekTable, row, texts);
        weekTable->item(row, 0)->setToolTip(std::get<1>(key));  // two machines may share a name
        for (int column = 2; column < texts.size(); ++column)
            weekTable->item(row, column)->setTextAlignment(Qt::AlignCenter);
        ++row;
    }
}

// An empty failure means connected. The reason is kept in serverFailure_ for the redraw on a
// change of runs. The tooltip carries the full reason and is empty while connected.
void StatisticsWindow::showServer(const QString &failure)
{
    serverFailure_ = failure;
    const QString server = QStringLiteral("Общая история: ") + app.historyServer().displayText();
    if (failure.isEmpty())
        serverLabel->setText(server + QStringLiteral(" — на связи."));
    else
        serverLabel->setText(server + QStringLiteral(" — ") + serverAwayHeader(failure, app.runsGoing() > 0));
    serverLabel->setToolTip(failure);
}

QString StatisticsWindow::profileFilter() const
{
    // An empty string for the "all profiles" item, as its data was set in the constructor.
    return profileCombo->currentData().toString();
}

// The filter's choices and the per-profile table; the chosen profile stays chosen.
void StatisticsWindow::showProfiles(const QList<ProfileTotals> &totals)
{
    QStringList ids;
    for (const ProfileTotals &p : totals) {
        if (!p.profile.isEmpty())
            ids << p.profile;
    }
    for (const ProfileSession *session : app.profiles()) {
        const QString id = session->profileId();
        if (isWellFormedProfileId(id) && !ids.contains(id))  // not a half-typed ID
            ids << id;
    }
    ids.sort();
    const QString chosen = profileFilter();
    if (!chosen.isEmpty() && !ids.contains(chosen))
        ids << chosen;  // a profile closed meanwhile stays chosen until the operator picks another
    QStringList listed;
    for (int i = 1; i < profileCombo->count(); ++i)
        listed << profileCombo->itemData(i).toString();
    // The combo is rebuilt only when its list differs, so the operator's open choice is not reset
    // on every reading. If the chosen profile cannot be found, findData gives -1 and the combo
    // falls back to item 0, all profiles.
    if (listed != ids) {
        const QSignalBlocker quiet(profileCombo);
        while (profileCombo->count() > 1)
            profileCombo->removeItem(1);
        for (const QString &id : ids)
            profileCombo->addItem(id, id);
        profileCombo->setCurrentIndex(std::max(0, profileCombo->findData(chosen)));
    }

    // The table lists the totals as they came, including a row with an empty profile, which the
    // filter leaves out.
    profileTable->setRowCount(int(totals.size()));
    for (int row = 0; row < totals.size(); ++row) {
        const ProfileTotals &p = totals[row];
        setRow(profileTable, row, {p.profile, QString::number(p.totals.sent), QString::number(p.totals.notSent),
                                   QString::number(p.totals.failed)});
    }
}

// New bar sets are built on every call, and clear() deletes the old ones. Their order gives the
// legend: sent, not sent, failures.
void StatisticsWindow::showChart(const QList<DayTotals> &days)
{
    QBarSet *sent = barSet(QStringLiteral("Отправлено"), QColor(0x3c, 0x9a, 0x4a));
    QBarSet *notSent = barSet(QStringLiteral("Не отправлено"), QColor(0xf0, 0x9a, 0x1a));
    QBarSet *failed = barSet(QStringLiteral("Ошибки"), QColor(0xd3, 0x2f, 0x2f));
    QStringList labels;
    int highest = 0;
    for (const DayTotals &d : days) {
        labels << d.day.toString(QStringLiteral("dd.MM"));
        *sent << d.sent;
        *notSent << d.notSent;
        *failed << d.failed;
        highest = std::max({highest, d.sent, d.notSent, d.failed});
    }
    chartSeries->clear();
    chartSeries->append(QList<QBarSet *>{sent, notSent, failed});
    daysAxis->setCategories(labels);
    // The count axis reaches at least 4, so an empty or nearly empty chart still has a scale. With
    // highest 0, the range is 0 to 4 before applyNiceNumbers() rounds it.
    countAxis->setRange(0, std::max(highest, 4));
    countAxis->applyNiceNumbers();
}

void StatisticsWindow::showTemplates(const QList<TemplateTotals> &totals)
{
    templateTable->setRowCount(int(totals.size()));
    for (int row = 0; row < totals.size(); ++row) {
        const TemplateTotals &t = totals[row];
        setRow(templateTable, row, {t.tplName, QString::number(t.sent), QString::number(t.notSent)});
    }
}

void StatisticsWindow::showAttempts(const QList<AttemptRecord> &attempts)
{
    attemptTable->setRowCount(int(attempts.size()));
    for (int row = 0; row < attempts.size(); ++row) {
        const AttemptRecord &a = attempts[row];
        const QString outcome = outcomeText(a.outcome);
        setRow(attemptTable, row, {a.at.toString(QStringLiteral("HH:mm:ss")), a.man, a.tplName, outcome});
        // The column is narrow: a long outcome is cut short in the cell.
        attemptTable->item(row, 3)->setToolTip(a.detail.isEmpty() ? outcome : a.detail);
    }
}

// Three cases: no run yet; a run without a valid end, which is still going; and a finished run,
// shown on two lines as its span and then its summary.
void StatisticsWindow::showLastRun(const std::optional<RunRecord> &run)
{
    if (!run) {
        lastRunLabel->setText(QStringLiteral("Рассылок ещё не было."));
        return;
    }
    const QString started = run->started.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    if (!run->ended.isValid()) {
        lastRunLabel->setText(QStringLiteral("Анкета %1: рассылка идёт с %2.").arg(run->profile, started));
        return;
    }
    lastRunLabel->setText(QStringLiteral("Анкета %1, %2 – %3.\n%4")
                              .arg(run->profile, started, run->ended.toString(QStringLiteral("HH:mm")),
                                   runSummaryText(RunSummary{run->sent, run->notSent, run->failed, run->endReason})));
}

// Suggests "velarion-<profile>-<from>-<to>.csv" with the dates as yyyyMMdd. With all profiles
// chosen, the profile and its dash drop out.
void StatisticsWindow::chooseExportFile()
{
    const QString profile = profileFilter().isEmpty() ? QString() : profileFilter() + u'-';
    const QString name = QStringLiteral("velarion-%1%2-%3.csv")
                             .arg(profile, exportFrom->date().toString(QStringLiteral("yyyyMMdd")),
                                  exportTo->date().toString(QStringLiteral("yyyyMMdd")));
    askForCsvFile(this, QStringLiteral("Сохранить попытки в CSV"), name, [this](const QString &path) { exportCsv(path); });
}

void StatisticsWindow::lookUpMan()
{
    // Spaces around the ID are dropped; an empty ID or a missing history starts nothing.
    const QString man = manEdit->text().trimmed();
    if (man.isEmpty() || !app.history())
        return;
    tasks_.start(QStringLiteral("man"), [this, man](WindowLife life) { return findMan(man, life); });
}

QCoro::Task<> StatisticsWindow::findMan(QString man, WindowLife life)
{
    // The status reads as searching while the history is queried; the table keeps its old rows
    // until the answer comes.
    manStatus->setText(QStringLiteral("Ищу…"));
    const QList<AttemptRecord> attempts = co_await app.history()->attemptsToMan(man);
    if (life.windowGone())
        co_return;
    manTable->setRowCount(int(attempts.size()));
    for (int row = 0; row < attempts.size(); ++row) {
        const AttemptRecord &a = attempts[row];
        setRow(manTable, row, {a.at.toString(QStringLiteral("dd.MM.yyyy HH:mm")), a.profile, a.tplName,
                               outcomeText(a.outcome)});
        manTable->item(row, 3)->setToolTip(a.detail);
    }
    // The status names the man and the number of attempts found, or says there are none.
    manStatus->setText(attempts.isEmpty() ? QStringLiteral("Попыток к %1 нет.").arg(man)
                                          : QStringLiteral("Попыток к %1: %2").arg(man).arg(attempts.size()));
    Q_EMIT manShown();
}

// exportRun is set only while an export runs, so a click at any other time does nothing.
void StatisticsWindow::cancelExport()
{
    if (exportRun)
        exportRun->cancel();
}

// Running means done is below total. At done equal to total, the bar and the cancel button hide
// and the export button is enabled again. Each step is also emitted through exportProgressed for
// anyone watching the export.
void StatisticsWindow::showExportProgress(int done, int total)
{
    const bool running = done < total;
    exportProgress->setRange(0, total);
    exportProgress->setValue(done);
    exportProgress->setVisible(running);
    cancelExportButton->setVisible(running);
    exportButton->setEnabled(!running);
    Q_EMIT exportProgressed(done, total);
}

// Refuses a second export while one runs, or when there is no history. The progress object is
// shared by the task and by the cancel action passed to tasks_, so either side can stop the
// export.
bool StatisticsWindow::exportCsv(QString path)
{
    if (!app.history() || exporting)
        return false;
    auto progress = std::make_shared<ExportProgress>();
    const bool started = tasks_.start(
        QStringLiteral("export"), [this, path, progress](WindowLife life) { return writeExport(path, progress, life); },
        [progress] { progress->cancel(); });
    // The export counts as running only when tasks_ accepted the task; a refused start leaves the
    // buttons as they were.
    if (started) {
        exporting = true;
        exportRun = progress;
    }
    return started;
}

QCoro::Task<> StatisticsWindow::writeExport(QString path, std::shared_ptr<ExportProgress> progress, WindowLife life)
{
    exportStatus->clear();
    // The agency's scope exports every machine's attempts, from the server.
    const AttemptsExport what{exportFrom->date(), std::max(exportFrom->date(), exportTo->date()), profileFilter(),
                              agencyScope(), outcomeText};
    const int days = int(what.first.daysTo(what.last)) + 1;
    showExportProgress(0, days);
    // The history reports progress through this object, so the bar moves while the export is
    // awaited.
    connect(progress.get(), &ExportProgress::progressed, this, &StatisticsWindow::showExportProgress);
    std::optional<VelarionError> failure;
    bool saved = false;
    try {
        saved = co_await app.history()->exportAttempts(path, what, progress);
    } catch (const VelarionError &e) {
        // The failure is kept instead of thrown on, so the running state below is reset on every
        // ending.
        failure = e;
    }
    if (life.windowGone())
        co_return;
    exporting = false;
    exportRun.reset();
    // Setting the progress to days out of days hides the bar and the cancel button, whatever the
    // outcome.
    showExportProgress(days, days);
    endExport(path, saved, progress->isCancelled(), failure);
}

// A failure outranks a cancel, and a cancel outranks a save, so a cancelled export that also
// failed is reported as a failure. exportEnded is true only for a save without a failure.
void StatisticsWindow::endExport(const QString &path, bool saved, bool cancelled, const std::optional<VelarionError> &failure)
{
    if (failure) {
        exportStatus->setText(QStringLiteral("Файл не сохранён."));
        // The log keeps the system's reason beside the file's name, after the box is gone.
        app.writeLog(QStringLiteral("файл CSV не сохранён: ") + failureReason(*failure), 1);
        app.reportFailure(Action::exportCsv, *failure);
    } else if (cancelled) {
        exportStatus->setText(QStringLiteral("Сохранение отменено."));
    } else if (saved) {
        exportStatus->setText(QStringLiteral("Сохранено: %1").arg(QFileInfo(path).fileName()));
    } else {
        exportStatus->setText(QStringLiteral("Файл не сохранён."));  // the history closed meanwhile
    }
    Q_EMIT exportEnded(saved && !failure);
}

// Suggests "velarion-agency-week-<profile>-<day>.csv", where the day is the week's last, picked in
// dayEdit.
void StatisticsWindow::chooseWeekFile()
{
    const QString profile = profileFilter().isEmpty() ? QString() : profileFilter() + u'-';
    const QString name = QStringLiteral("velarion-agency-week-%1%2.csv")
                             .arg(profile, dayEdit->date().toString(QStringLiteral("yyyyMMdd")));
    askForCsvFile(this, QStringLiteral("Сохранить неделю агентства в CSV"), name,
                  [this](const QString &path) { exportWeekCsv(path); });
}

bool StatisticsWindow::exportWeekCsv(QString path)
{
    if (!app.history())
        return false;
    // The day and the filter are taken when the file is chosen, so changing them during the save
    // does not change the file.
    const QDate lastDay = dayEdit->date();
    const QString profile = profileFilter();
    return tasks_.start(QStringLiteral("week-export"), [this, path, lastDay, profile](WindowLife life) {
        return writeWeek(path, lastDay, profile, life);
    });
}

// The week button stays disabled while the week is read from the server and saved. An error from
// either step goes to endExport() as a failure; this export cannot be cancelled.
QCoro::Task<> StatisticsWindow::writeWeek(QString path, QDate lastDay, QString profile, WindowLife life)
{
    exportStatus->clear();
    weekExportButton->setEnabled(false);
    std::optional<VelarionError> failure;
    bool saved = false;
    try {
        History &history = *app.history();
        const QList<OriginTotals> week =
            co_await history.agencyOriginDailyTotals(lastDay.addDays(1 - agencyWeekDays), lastDay, profile);
        saved = co_await history.saveFile(path, agencyDailyTotalsCsv(week));
    } catch (const VelarionError &e) {
        failure = e;
    }
    if (life.windowGone())
        co_return;
    weekExportButton->setEnabled(true);
    endExport(path, saved, false, failure);
}
