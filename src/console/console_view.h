#pragma once
// The main window without a window: keeps the controls' values and prints every event the
// windows would show, one per line.

#include "engine/view.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <memory>

class ProfileSession;

class ConsoleView : public View {
public:
    using Sink = std::function<void(const QString &line)>;
    explicit ConsoleView(Sink sink);

    ProfileSession *session = nullptr;  // for Edit1's change reaction
    QString prefix;              // put before every event: "@ID " for a further profile
    bool answer = false;         // --update-answer
    QString captchaFile;         // where a shown captcha is saved as PNG
    int captchasShown = 0;
    int captchasSeen = 0;  // by the console's wait-captcha

    // The view of a further profile: the same output, every event after "@ID ", its captcha
    // saved as captcha-<ID>.png in programDir.
    std::unique_ptr<ConsoleView> forProfile(const QString &profileId, const QString &programDir) const;

    // Writes one event; CR LF (and lone line breaks) become the two characters \n.
    void event(const QString &text) const;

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
    void setWindowSize(int, int) override {}
    void hideMainWindow() override {}
    void setStatusText(const QString &text) override { event(QStringLiteral("status ") + text); }
    void applyRefresh(const RefreshState &) override {}
    void setGetTplEnabled(bool) override {}
    void setButton1Enabled(bool) override {}
    void setButton1Caption(const QString &) override {}
    void showCaptcha(const QImage &image) override;
    void clearTemplates() override;
    void addTemplateLine(const QString &line) override;
    int currentTemplateLine() const override { return currentLine; }
    bool templateLineTicked(int line) const override;
    void setTemplateLineTicked(int line, bool ticked) override;
    void appendDebugLine(const QString &line) override { event(QStringLiteral("log ") + line); }
    void clearMen() override;
    void addManLine(const QString &line) override;
    QStringList manLines() const override { return men; }
    void selectManLine(int index) override { event(QStringLiteral("mark ") + QString::number(index)); }
    void showMessage(const QString &text) override { event(QStringLiteral("message ") + text); }
    void showError(const QString &source, const QString &message) override;
    QCoro::Task<bool> askYesNo(const QString &text) override;
    void showRunSummary(const RunSummary &summary) override;
    void showProgress(const QString &text) override { event(QStringLiteral("progress ") + text); }

    int templateCount() const { return int(ticks.size()); }
    // The operator ticks or unticks line; it becomes the current line.
    void setTick(int line, bool on);

private:
    Sink sink;
    QString e1, e2, e3;
    int photo = 0, ageFrom = 0, ageTo = 81;
    QString windowTitle;
    QList<bool> ticks;
    int currentLine = -1;
    QStringList men;
};
