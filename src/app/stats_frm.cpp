/*
 * Builds a statistics window over the history store: a profile filter, a bar chart of the last
 * chartDays days, today's totals per template and per profile, the last run's summary, tabs for
 * one day's attempts and the man lookup, and a CSV export of a date range. refresh is the entry
 * point: it works only while the window is shown and a history store exists, and calls each
 * refresh step in turn on the window's thread. Showing the window, changing the filter, and the
 * app's historyChanged and profilesChanged signals all trigger it; the day edit reruns only the
 * attempts table. The export goes from a non-modal file dialog to exportCsv, which writes through
 * QSaveFile.
 */
#include "stats_frm.h"

#include "history_texts.h"
#include "man_lookup.h"

#include "core/errors.h"
#include "engine/operator_errors.h"
#include "engine/velarion.h"
#include "site/captcha_login.h"
#include "storage/history_store.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The table is read-only, selects whole rows, has no row numbers, and is one font line plus 6
// pixels per row. It starts with no rows, so callers must set the row count before setRow.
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

QDateEdit *makeDateEdit(const char *name)
{
    auto *edit = new QDateEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    return edit;
}

// Fills cells from column 0 onward; the row must already exist, and columns past cells.size() are
// left as they were.
void setRow(QTableWidget *table, int row, const QStringList &cells)
{
    for (int column = 0; column < cells.size(); ++column)
        table->setItem(row, column, new QTableWidgetItem(cells[column]));
}

// Border and fill share the colour so each bar reads as one solid block.
QBarSet *barSet(const QString &label, QColor colour)
{
    auto *set = new QBarSet(label);
    set->setColor(colour);
    set->setBorderColor(colour);
    return set;
}

} // namespace

TStatsFrm::TStatsFrm(QWidget &parent, Velarion &a) : QWidget(&parent, Qt::Window), app(a)
{
    setObjectName(QStringLiteral("StatsFrm"));
    setWindowTitle(QStringLiteral("Статистика рассылки"));

    profileCombo = new QComboBox;
    profileCombo->setObjectName(QStringLiteral("profileFilter"));
    profileCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The first entry carries an empty string, which profileFilter returns to mean every profile;
    // refreshProfiles keeps this entry and rebuilds only from index 1.
    profileCombo->addItem(QStringLiteral("Все анкеты"), QString());
    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(QStringLiteral("Анкета:")));
    filterRow->addWidget(profileCombo);
    filterRow->addStretch(1);

    chartSeries = new QBarSeries;
    auto *chart = new QChart;
    chart->addSeries(chartSeries);
    chart->setTitle(QStringLiteral("Последние %1 дней").arg(chartDays));
    chart->legend()->setAlignment(Qt::AlignBottom);
    daysAxis = new QBarCategoryAxis;
    daysAxis->setTruncateLabels(false);
    countAxis = new QValueAxis;
    countAxis->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(daysAxis, Qt::AlignBottom);
    chart->addAxis(countAxis, Qt::AlignLeft);
    // The series is attached only after both axes have been added to the chart.
    chartSeries->attachAxis(daysAxis);
    chartSeries->attachAxis(countAxis);
    chartView = new QChartView(chart);
    chartView->setObjectName(QStringLiteral("chart"));
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setMinimumHeight(200);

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
    lastRunLabel->setMinimumHeight(2 * lastRunLabel->fontMetrics().lineSpacing());  // the summary is two lines
    auto *today = new QGroupBox(QStringLiteral("Сегодня по шаблонам"));
    (new QVBoxLayout(today))->addWidget(templateTable);
    auto *todayProfiles = new QGroupBox(QStringLiteral("Сегодня по анкетам"));
    (new QVBoxLayout(todayProfiles))->addWidget(profileTable);
    auto *lastRun = new QGroupBox(QStringLiteral("Последняя рассылка"));
    (new QVBoxLayout(lastRun))->addWidget(lastRunLabel);
    auto *middle = new QHBoxLayout;
    middle->addWidget(today, 1);
    middle->addWidget(todayProfiles, 1);

    dayEdit = makeDateEdit("day");
    attemptTable = makeTable("attemptTable", {QStringLiteral("Время"), QStringLiteral("Мужчина"), QStringLiteral("Шаблон"),
                                              QStringLiteral("Результат")});
    auto *attempts = new QWidget;
    auto *attemptsLayout = new QGridLayout(attempts);
    attemptsLayout->addWidget(new QLabel(QStringLiteral("День:")), 0, 0);
    attemptsLayout->addWidget(dayEdit, 0, 1);
    attemptsLayout->setColumnStretch(2, 1);
    attemptsLayout->addWidget(attemptTable, 1, 0, 1, 3);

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
    exportStatus = new QLabel;
    exportStatus->setObjectName(QStringLiteral("exportStatus"));
    exportStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // a long path never widens the window
    exportRow->addWidget(exportStatus, 1);

    // The lookup tab gets the app itself and is refreshed along with the rest of the window in
    // refresh.
    manLookup = new ManLookup(app);
    auto *attemptTabs = new QTabWidget;
    attemptTabs->setObjectName(QStringLiteral("attemptTabs"));
    attemptTabs->addTab(attempts, QStringLiteral("Попытки за день"));
    attemptTabs->addTab(manLookup, QStringLiteral("Попытки мужчине"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filterRow);
    layout->addWidget(chartView, 4);
    layout->addWidget(lastRun);
    layout->addLayout(middle, 3);
    layout->addWidget(attemptTabs, 4);
    layout->addLayout(exportRow);
    // Runs after the layout is filled, because it bounds the window by the contents'
    // minimumSizeHint.
    fitScreen();

    const QDate now = this->today();
    // The dates are set before dateChanged is connected, so building the window runs no query.
    for (QDateEdit *edit : {dayEdit, exportFrom, exportTo})
        edit->setDate(now);
    connect(dayEdit, &QDateEdit::dateChanged, this, &TStatsFrm::refreshAttempts);
    connect(exportButton, &QPushButton::clicked, this, &TStatsFrm::chooseExportFile);
    // A new filter reruns every step, since the chart, templates, attempts, last run and lookup
    // all depend on it.
    connect(profileCombo, &QComboBox::currentIndexChanged, this, &TStatsFrm::refresh);
    connect(&app, &Velarion::historyChanged, this, &TStatsFrm::refresh);
    connect(&app, &Velarion::profilesChanged, this, &TStatsFrm::refresh);
}

// 800 × 680 where there is room (a 1366 × 768 screen keeps its taskbar and the title bar in
// view); a smaller screen gets what it has.
void TStatsFrm::fitScreen()
{
    // For example, an available area of 1366 × 728 gives a limit of 1366 × 696, so 800 × 680 is
    // kept; an area only 680 high gives 800 × 648. The minimum is bounded by the same size, so the
    // contents never force the window past the screen. With no screen, 800 × 680 is used and no
    // maximum is set.
    QSize size(800, 680);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        constexpr int titleBar = 32;
        const QRect room = screen->availableGeometry();
        size = size.boundedTo(QSize(room.width(), room.height() - titleBar));
        setMaximumSize(room.width(), room.height() - titleBar);
    }
    setMinimumSize(minimumSizeHint().boundedTo(size));
    resize(size);
}

QDate TStatsFrm::today() const
{
    // Today comes from the app's clock, not from the system date, so every "today" query follows
    // that clock.
    return app.clock().date();
}

void TStatsFrm::showInFront()
{
    // showNormal first, so a minimized window is restored before it is raised.
    showNormal();
    raise();
    activateWindow();
}

void TStatsFrm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Rereads on every showing, because refresh ignores changes that arrive while the window is
    // hidden.
    refresh();
}

void TStatsFrm::refresh()
{
    // The queries read a few hundred rows at most through an index: quick enough for the
    // window's thread.
    if (!isVisible() || !app.history())
        return;
    // The profiles step runs first; it may rebuild the filter with signals blocked, and the later
    // queries then read the filter as restored.
    refreshProfiles();
    refreshChart();
    refreshTemplates();
    refreshAttempts();
    refreshLastRun();
    manLookup->refresh();
}

QString TStatsFrm::profileFilter() const
{
    return profileCombo->currentData().toString();
}

// The filter's choices and the per-profile table; the chosen profile stays chosen.
void TStatsFrm::refreshProfiles()
{
    // Today's rows with an empty profile still appear in the table, but they are not offered in
    // the filter.
    const QList<ProfileTotals> totals = app.history()->profileTotals(today());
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
    // The combo is rebuilt only when its list differs, so an open popup is not reset on each
    // refresh. Signals are blocked so that removing and re-adding items does not fire
    // currentIndexChanged and call refresh again.
    if (listed != ids) {
        const QSignalBlocker quiet(profileCombo);
        while (profileCombo->count() > 1)
            profileCombo->removeItem(1);
        for (const QString &id : ids)
            profileCombo->addItem(id, id);
        // findData gives -1 when the choice cannot be found; max falls back to "Все анкеты".
        profileCombo->setCurrentIndex(std::max(0, profileCombo->findData(chosen)));
    }

    profileTable->setRowCount(int(totals.size()));
    for (int row = 0; row < totals.size(); ++row) {
        const ProfileTotals &p = totals[row];
        setRow(profileTable, row, {p.profile, QString::number(p.totals.sent), QString::number(p.totals.notSent),
                                   QString::number(p.totals.failed)});
    }
}

void TStatsFrm::refreshChart()
{
    const QDate last = today();
    // 1 - chartDays is -13, so the range is the 14 days ending today, inclusive: with today the
    // 20th, it runs from the 7th to the 20th.
    const QList<DayTotals> days = app.history()->dailyTotals(last.addDays(1 - chartDays), last, profileFilter());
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
    // The bar sets are rebuilt on each refresh; clear drops the previous sets before the new three
    // are appended.
    chartSeries->clear();
    chartSeries->append(QList<QBarSet *>{sent, notSent, failed});
    daysAxis->setCategories(labels);
    // The top is at least 4, so a fortnight of zeros still gets a usable 0–4 axis;
    // applyNiceNumbers may round the top up.
    countAxis->setRange(0, std::max(highest, 4));
    countAxis->applyNiceNumbers();
}

void TStatsFrm::refreshTemplates()
{
    const QList<TemplateTotals> totals = app.history()->templateTotals(today(), profileFilter());
    templateTable->setRowCount(int(totals.size()));
    for (int row = 0; row < totals.size(); ++row) {
        const TemplateTotals &t = totals[row];
        setRow(templateTable, row, {t.tplName, QString::number(t.sent), QString::number(t.notSent)});
    }
}

// This checks the store itself because dayEdit's dateChanged calls it directly, not only through
// refresh.
void TStatsFrm::refreshAttempts()
{
    if (!app.history())
        return;
    const QDate day = dayEdit->date();
    const QList<AttemptRecord> attempts = app.history()->attempts(day, day, profileFilter());
    attemptTable->setRowCount(int(attempts.size()));
    for (int row = 0; row < attempts.size(); ++row) {
        const AttemptRecord &a = attempts[row];
        setRow(attemptTable, row, {a.at.toString(QStringLiteral("HH:mm:ss")), a.man, a.tplName, outcomeText(a.outcome)});
        // Column 3 exists because setRow has just filled four cells; the outcome's detail is shown
        // only as its tooltip.
        attemptTable->item(row, 3)->setToolTip(a.detail);
    }
}

void TStatsFrm::refreshLastRun()
{
    const std::optional<RunRecord> run = app.history()->lastRun(profileFilter());
    if (!run) {
        lastRunLabel->setText(QStringLiteral("Рассылок ещё не было."));
        return;
    }
    const QString started = run->started.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    // A run with no valid end time is still going, so only its start is shown.
    if (!run->ended.isValid()) {
        lastRunLabel->setText(QStringLiteral("Анкета %1: рассылка идёт с %2.").arg(run->profile, started));
        return;
    }
    lastRunLabel->setText(QStringLiteral("Анкета %1, %2 – %3.\n%4")
                              .arg(run->profile, started, run->ended.toString(QStringLiteral("HH:mm")),
                                   runSummaryText(RunSummary{run->sent, run->notSent, run->failed, run->endReason})));
}

void TStatsFrm::chooseExportFile()
{
    // The suggested name is velarion-<profile>-<from>-<to>.csv with yyyyMMdd dates; with no
    // filter, the profile part and its dash are left out.
    const QString profile = profileFilter().isEmpty() ? QString() : profileFilter() + u'-';
    const QString name = QStringLiteral("velarion-%1%2-%3.csv")
                             .arg(profile, exportFrom->date().toString(QStringLiteral("yyyyMMdd")),
                                  exportTo->date().toString(QStringLiteral("yyyyMMdd")));
    auto *dialog = new QFileDialog(this, QStringLiteral("Сохранить попытки в CSV"), QDir::home().filePath(name),
                                   QStringLiteral("CSV (*.csv)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // fileSelected fires only when the operator accepts, and its path goes straight into
    // exportCsv.
    connect(dialog, &QFileDialog::fileSelected, this, &TStatsFrm::exportCsv);
    dialog->open();  // never exec(): the window goes on
}

bool TStatsFrm::exportCsv(const QString &path)
{
    // Without a history store this still writes a file, made from an empty list.
    const QList<AttemptRecord> attempts =
        app.history() ? app.history()->attempts(exportFrom->date(), exportTo->date(), profileFilter()) : QList<AttemptRecord>{};
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file as it was.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(attemptsSpreadsheetCsv(attempts));
        if (file.commit()) {
            exportStatus->setText(
                QStringLiteral("Сохранено попыток: %1 — %2").arg(attempts.size()).arg(QDir::toNativeSeparators(path)));
            // The tooltip repeats the text in full, because the label's width is ignored and a
            // long path may be clipped.
            exportStatus->setToolTip(exportStatus->text());
            return true;
        }
    }
    // Reached when either open or commit fails; the file's errorString goes into the reported
    // failure.
    exportStatus->setText(QStringLiteral("Файл не сохранён."));
    app.reportFailure(ActionName::exportCsv,
                      VelarionError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()), Failure::notWritable));
    return false;
}
