/*
 * Stands in for the windows by keeping each value the engine pushes in an open field. The
 * controls' values are taken from ControlValues and made visible to tests. Each override either
 * replaces a field with the latest value or appends to a list. applyRefresh writes the same flags
 * as the separate setters, so whichever call came last wins.
 */
#pragma once
// A View that records what the engine did to the windows, for tests.

#include "engine/control_values.h"

#include <QList>
#include <QStringList>

class FakeView : public ControlValues {
public:
    // The controls' values, open to the tests.
    using ControlValues::profileIdText, ControlValues::passwordText, ControlValues::captchaCodeText, ControlValues::photo, ControlValues::ageFrom,
        ControlValues::ageTo, ControlValues::windowTitle, ControlValues::templates, ControlValues::ticks,
        ControlValues::currentLine, ControlValues::men;
    // Off: the memo and the status and selection histories are not kept (long benchmark runs).
    bool keepHistory = true;

    int width = 0, height = 0;
    bool hidden = false;
    QString status;
    QStringList statusHistory;
    RefreshState refresh;
    bool getTemplatesEnabled = true, button1Enabled = false;
    // This is the caption before the first refresh or setStartStopCaption call replaces it.
    QString startStopCaption = QStringLiteral("Начать рассылку");
    QImage captcha;
    int captchaCount = 0;
    QStringList memo;
    int selectedMan = -1;
    QList<int> selections;
    QStringList messages;
    QStringList errors;
    QStringList questions;
    // askYesNo gives this same answer to every question; by default every question is answered no.
    bool answer = false;
    QList<RunSummary> runSummaries;
    QString progress;

    void showProgress(const QString &text) override { progress = text; }
    void setWindowSize(int w, int h) override { width = w; height = h; }
    void hideMainWindow() override { hidden = true; }
    void setStatusText(const QString &text) override
    {
        status = text;
        // status always takes the latest text; only the history depends on keepHistory.
        if (keepHistory)
            statusHistory << text;
    }
    void applyRefresh(const RefreshState &s) override;
    void setGetTemplatesEnabled(bool on) override { getTemplatesEnabled = on; }
    void setStartStopEnabled(bool on) override { button1Enabled = on; }
    void setStartStopCaption(const QString &c) override { startStopCaption = c; }
    // The count rises on every showing, so a test can tell a new captcha from the same image shown
    // again.
    void showCaptcha(const QImage &image) override { captcha = image; ++captchaCount; }
    void appendDebugLine(const QString &line) override
    {
        if (keepHistory)
            memo << line;
    }
    // The memo's messages without their time stamp and profile.
    QStringList logMessages() const;
    void clearMen() override
    {
        ControlValues::clearMen();
        // After the base class clears the men, -1 marks that no line is selected.
        selectedMan = -1;
    }
    void selectManLine(int i) override
    {
        selectedMan = i;
        if (keepHistory)
            selections << i;
    }
    void showMessage(const QString &text) override { messages << text; }
    // Each error is stored as one string, "source: message".
    void showError(const QString &source, const QString &message) override { errors << source + QStringLiteral(": ") + message; }
    QCoro::Task<bool> askYesNo(const QString &text) override;
    void showRunSummary(const RunSummary &summary) override { runSummaries << summary; }
};
