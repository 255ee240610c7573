#pragma once
// A View that records what the engine did to the windows, for tests.

#include "engine/view.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <functional>

class ProfileSession;

class FakeView : public View {
public:
    // When set, setEdit1 runs the engine's change reaction like the real field does.
    ProfileSession *session = nullptr;
    // Off: the memo and the status and selection histories are not kept (long benchmark runs).
    bool keepHistory = true;

    QString e1, e2, e3;
    int photo = 0, ageFrom = 0, ageTo = 81;
    QString windowTitle;
    int width = 0, height = 0;
    bool hidden = false;
    QString status;
    QStringList statusHistory;
    RefreshState refresh;
    bool getTplEnabled = true, button1Enabled = false;
    QString button1Caption = QStringLiteral("Начать рассылку");
    QImage captcha;
    int captchaCount = 0;
    QStringList templates;
    QList<bool> ticks;
    int currentLine = -1;
    QStringList memo;
    QStringList men;
    int selectedMan = -1;
    QList<int> selections;
    QStringList messages;
    QStringList errors;
    QStringList questions;
    bool answer = false;
    QList<RunSummary> runSummaries;

    QString edit1() const override { return e1; }
    void setEdit1(const QString &text) override;
    QString edit2() const override { return e2; }
    void setEdit2(const QString &text) override { e2 = text; }
    QString edit3() const override { return e3; }
    void setEdit3(const QString &text) override { e3 = text; }
    int photoIndex() const override { return photo; }
    void setPhotoIndex(int i) override { photo = i; }
    int ageFromIndex() const override { return ageFrom; }
    void setAgeFromIndex(int i) override { ageFrom = i; }
    int ageToIndex() const override { return ageTo; }
    void setAgeToIndex(int i) override { ageTo = i; }
    void setTitle(const QString &t) override { windowTitle = t; }
    QString title() const override { return windowTitle; }
    void setWindowSize(int w, int h) override { width = w; height = h; }
    void hideMainWindow() override { hidden = true; }
    void setStatusText(const QString &text) override
    {
        status = text;
        if (keepHistory)
            statusHistory << text;
    }
    void applyRefresh(const RefreshState &s) override;
    void setGetTplEnabled(bool on) override { getTplEnabled = on; }
    void setButton1Enabled(bool on) override { button1Enabled = on; }
    void setButton1Caption(const QString &c) override { button1Caption = c; }
    void showCaptcha(const QImage &image) override { captcha = image; ++captchaCount; }
    void clearTemplates() override { templates.clear(); ticks.clear(); }
    void addTemplateLine(const QString &line) override { templates << line; ticks << false; }
    int currentTemplateLine() const override { return currentLine; }
    bool templateLineTicked(int line) const override { return line >= 0 && line < ticks.size() && ticks[line]; }
    void setTemplateLineTicked(int line, bool on) override
    {
        if (line >= 0 && line < ticks.size())
            ticks[line] = on;
    }
    void appendDebugLine(const QString &line) override
    {
        if (keepHistory)
            memo << line;
    }
    // The memo's messages without their time stamp and profile.
    QStringList logMessages() const;
    void clearMen() override { men.clear(); selectedMan = -1; }
    void addManLine(const QString &line) override { men << line; }
    QStringList manLines() const override { return men; }
    void selectManLine(int i) override
    {
        selectedMan = i;
        if (keepHistory)
            selections << i;
    }
    void showMessage(const QString &text) override { messages << text; }
    void showError(const QString &source, const QString &message) override { errors << source + QStringLiteral(": ") + message; }
    QCoro::Task<bool> askYesNo(const QString &text) override;
    void showRunSummary(const RunSummary &summary) override { runSummaries << summary; }

    // Ticks or unticks a check-list line as the operator would (the line becomes current).
    void tick(int line, bool on);
};
