#pragma once
// The statistics window (F9, the tray menu): sent, not sent and failed per day over the last
// 14 days as a bar chart, today's counts per template and per profile, the attempts of a chosen
// day, every attempt to one man, the last run's summary, and a CSV export of a day range; all of
// them but the per-profile counts and the man's attempts for every profile or for the one chosen
// in the filter. It follows a run while it is shown; it reads the history off its own thread.
// With an agency server its scope may be the whole agency: the same figures from the server,
// today per machine, and the week per day, machine and profile; never this program's figures in
// their place (when the server cannot be read: the last figures read, marked with their time).

#include "window_tasks.h"

#include "core/errors.h"
#include "history/history_store.h"
#include "history/row_origin.h"

#include <QDate>
#include <QWidget>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QBarCategoryAxis;
class QBarSeries;
class QChartView;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QValueAxis;
class ExportProgress;
class Velarion;

class StatisticsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int chartDays = 14;

    // A window of its own that belongs to parent (no taskbar button), hidden at first.
    StatisticsWindow(QWidget &parent, Velarion &app);

    // Reads the history again, off the window's thread; does nothing while hidden. Signals
    // refreshed once what it read is shown.
    void refresh();
    bool refreshing() const { return refreshing_; }
    // Starts writing the attempts of the chosen day range to path as CSV, atomically, off the
    // window's thread with a progress bar and a cancel button; false when it could not start.
    // exportEnded tells whether the file was saved: not when that failed (the failure shown to
    // the operator) or was cancelled, and then no file is left.
    bool exportCsv(QString path);
    void cancelExport();
    // Shows every attempt to the man typed in manEdit (then manShown is signalled).
    void lookUpMan();
    bool exportRunning() const { return exporting; }
    // Starts saving the agency's week as the week view shows it to path as CSV, read afresh from
    // the server; exportEnded tells whether the file was saved. False when it could not start.
    bool exportWeekCsv(QString path);
    // The window's tasks: its readings, the export and the man's lookup.
    WindowTasks &tasks() { return tasks_; }

    // The profile the figures are narrowed to; empty: every profile.
    QString profileFilter() const;
    // The whole agency's figures (from its history server) rather than this program's.
    bool agencyScope() const;

    QComboBox *scopeCombo;    // "Эта программа", "Всё агентство"; shown when a history server is set
    QLabel *serverLabel;      // the history server and whether it is reachable; shown when one is set
    QTableWidget *machineTable;  // the agency's today per machine and profile
    QLabel *agencyDataLabel;     // in the agency's scope: which figures show when none are fresh
    QTableWidget *weekTable;     // the agency's week: sent / not sent per machine and profile, a column a day
    QPushButton *weekExportButton;
    QComboBox *profileCombo;  // "Все анкеты", then the profiles of today's history and the open ones
    QChartView *chartView;
    QBarSeries *chartSeries;
    QTableWidget *templateTable;
    QTableWidget *profileTable;  // today's totals per profile
    QLabel *lastRunLabel;
    QDateEdit *dayEdit;
    QTableWidget *attemptTable;
    QDateEdit *exportFrom;
    QDateEdit *exportTo;
    QPushButton *exportButton;
    QProgressBar *exportProgress;     // while an export is written
    QPushButton *cancelExportButton;  // ends the export; no file is left
    QLabel *exportStatus;             // what the last export came to
    QLineEdit *manEdit;    // a man's ID: his attempts show in manTable
    QTableWidget *manTable;
    QLabel *manStatus;

Q_SIGNALS:
    void refreshed();
    void manShown();
    void exportProgressed(int days, int ofDays);  // an export wrote that many days of its range
    void exportEnded(bool saved);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QDate today() const;
    QCoro::Task<> reload(WindowLife life);
    // The agency's readings; false when the window went away meanwhile.
    QCoro::Task<bool> reloadAgency(WindowLife life);
    QCoro::Task<> findMan(QString man, WindowLife life);
    QCoro::Task<> writeExport(QString path, std::shared_ptr<ExportProgress> progress, WindowLife life);
    // What the agency's scope shows, read at one time.
    struct AgencyFigures {
        QString profile = {};  // the filter and the chosen day they were read for
        QDate shownDay = {};
        QDateTime readAt = {};
        QList<ProfileTotals> profiles = {};
        QList<OriginTotals> machines = {};
        QList<DayTotals> days = {};
        QList<TemplateTotals> templates = {};
        QList<AttemptRecord> attempts = {};
        QList<OriginTotals> week = {};
    };
    QCoro::Task<bool> readAgency(AgencyFigures &figures, WindowLife life);
    // Shows figures, or nothing at all, in the agency's scope; note: why, when they are not fresh.
    void showAgency(const AgencyFigures *figures, const QString &note);
    void showAgencyScope();
    void showMachines(const QList<OriginTotals> &totals);
    void showWeek(const QList<OriginTotals> &week, QDate lastDay);
    void chooseWeekFile();
    QCoro::Task<> writeWeek(QString path, QDate lastDay, QString profile, WindowLife life);
    // The end of an export: saved, cancelled or failed as failure tells.
    void endExport(const QString &path, bool saved, bool cancelled, const std::optional<VelarionError> &failure);
    // failure: why the server could not be read; empty: it was.
    void showServer(const QString &failure);
    void showProfiles(const QList<ProfileTotals> &totals);
    void showChart(const QList<DayTotals> &days);
    void showTemplates(const QList<TemplateTotals> &totals);
    void showAttempts(const QList<AttemptRecord> &attempts);
    void showLastRun(const std::optional<RunRecord> &run);
    void chooseExportFile();
    void showExportProgress(int done, int total);

    Velarion &app;
    QBarCategoryAxis *daysAxis;
    QValueAxis *countAxis;
    bool refreshing_ = false;
    bool exporting = false;
    std::shared_ptr<ExportProgress> exportRun;  // the export being written
    bool refreshAgain_ = false;
    QString serverFailure_;  // why the history server is away; empty while it answers
    QGroupBox *machineGroup;
    QGroupBox *weekGroup;
    QGroupBox *lastRunGroup;
    QGroupBox *manGroup;  // this program's attempts to a man: not the agency's
    std::optional<AgencyFigures> lastAgency_;  // the agency's figures last read
    WindowTasks tasks_;
};
