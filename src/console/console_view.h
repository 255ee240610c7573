#pragma once
// The main window without a window: keeps the controls' values and prints every event the
// windows would show, one per line.

#include "engine/control_values.h"

#include <functional>
#include <memory>

class ConsoleView : public ControlValues {
public:
    using Sink = std::function<void(const QString &line)>;
    explicit ConsoleView(Sink sink);

    QString prefix;              // put before every event: "@ID " for a further profile
    bool answer = false;         // --update-answer
    QString captchaFile;         // where a shown captcha is saved as PNG
    int captchasShown = 0;
    int captchasSeen = 0;  // by the console's wait-captcha

    // The view of a further profile: the same output, every event after "@ID ", its captcha
    // saved as captcha-<ID>.png in programDir. Throws VelarionError for a malformed ID.
    std::unique_ptr<ConsoleView> forProfile(const QString &profileId, const QString &programDir) const;

    // Writes one event; CR LF (and lone line breaks) become the two characters \n.
    void event(const QString &text) const;

    void setWindowSize(int, int) override {}
    void hideMainWindow() override {}
    void setStatusText(const QString &text) override;
    // Keeps the status texts shown from now on, until they are taken.
    void watchStatuses();
    QStringList takeStatuses();
    void applyRefresh(const RefreshState &) override {}
    void setGetTemplatesEnabled(bool) override {}
    void setStartStopEnabled(bool) override {}
    void setStartStopCaption(const QString &) override {}
    void showCaptcha(const QImage &image) override;
    void clearTemplates() override;
    void addTemplateLine(const QString &line) override;
    void setTemplateLineTicked(int line, bool ticked) override;
    void appendDebugLine(const QString &line) override { event(QStringLiteral("log ") + line); }
    void clearMen() override;
    void addManLine(const QString &line) override;
    void selectManLine(int index) override { event(QStringLiteral("mark ") + QString::number(index)); }
    void showMessage(const QString &text) override { event(QStringLiteral("message ") + text); }
    void showError(const QString &source, const QString &message) override;
    QCoro::Task<bool> askYesNo(const QString &text) override;
    void showRunSummary(const RunSummary &summary) override;
    void showProgress(const QString &text) override { event(QStringLiteral("progress ") + text); }

private:
    Sink sink;
    bool watchingStatuses = false;
    QStringList watchedStatuses;
};
