#include "velarion.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "core/platform.h"
#include "operator_errors.h"
#include "site/site_connection.h"
#include "storage/activity_log.h"
#include "storage/cipher.h"
#include "storage/settings.h"
#include "storage/template_store.h"
#include "update/update_client.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString withSlash(QString dir)
{
    dir = QDir::fromNativeSeparators(dir);
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

// The program folder: --program-dir; otherwise the installed copy keeps its files per user,
// the portable copy beside its executable.
QString programDirFor(const Options &options, const QString &exePath)
{
    if (!options.programDir.isEmpty())
        return withSlash(QFileInfo(options.programDir).absoluteFilePath());
    if (installedCopy) {
        QString data = qEnvironmentVariable("XDG_DATA_HOME");
        if (data.isEmpty() || !QDir::isAbsolutePath(data))
            data = QDir::homePath() + QStringLiteral("/.local/share");
        return withSlash(data) + QStringLiteral("velarion/");
    }
    return withSlash(QFileInfo(exePath).absolutePath());
}

// A failed save leaves the file as it was; it is logged here and reaches the operator through
// the caller's failure report.
void saveSetting(Settings &settings, const LogFn &log, Setting key, const QString &value)
{
    try {
        settings.write(key, value);
    } catch (const VelarionError &e) {
        const SettingKey &k = settingKey(key);
        log(QStringLiteral("настройки не сохранены (") + k.section + u'/' + k.key + QStringLiteral("): ") + e.message(), 1);
        throw;
    }
}

} // namespace

Velarion::Velarion(View &v, Options options, Clock c, QObject *parent)
    : QObject(parent),
      view(v),
      clock(std::move(c)),
      options_(std::move(options)),
      tasks_([this](const QString &task, const std::exception &failure) {
          // What fails while the program closes (its requests aborted) is nothing to act on.
          if (!closing_)
              reportFailure(task, failure);
      })
{
    exePath_ = options_.exePath.isEmpty() ? runningExecutablePath() : options_.exePath;
    programDir_ = programDirFor(options_, exePath_);
    if (installedCopy && options_.programDir.isEmpty())
        QDir().mkpath(programDir_);  // created at the first start
    settings_ = std::make_unique<Settings>(programDir_ + settingsFileNameFor(exePath_));
    log_ = std::make_unique<ActivityLog>(programDir_ + QStringLiteral("logs/"), clock);
    state.templatesDir = programDir_ + QStringLiteral("tpl/");
    store_ = std::make_unique<TemplateStore>(state.templatesDir, logFn());
    site_ = new SiteConnection(settingKey(Setting::siteBaseUrl).defaultValue, this);
    updateClient_ = new UpdateClient(this);

    RefreshObjTimer.setInterval(1000);
    getCaptchaTimer.setInterval(1000);
    updateTimer.setInterval(5000);
    connect(&RefreshObjTimer, &QTimer::timeout, this, &Velarion::RefreshObjTimerTimer);
    connect(&getCaptchaTimer, &QTimer::timeout, this, &Velarion::getCaptchaTimerTimer);
    connect(&updateTimer, &QTimer::timeout, this, &Velarion::updateTimerTimer);
    connect(&tasks_, &TaskRunner::finished, this, [this](const QString &name) {
        if (name == TaskName::run)
            Q_EMIT runFinished();
        else if (name == TaskName::retrieval)
            Q_EMIT retrievalFinished();
    });
    RefreshObjTimer.start();
}

Velarion::~Velarion()
{
    // Tasks still suspended now never resume: their waits are tied to this object and its parts.
    tasks_.stopAll();
}

QString Velarion::makerUrl() const
{
    return settings_->read(Setting::makerUrl);
}

QString Velarion::logLine(const QString &message) const
{
    return ActivityLog::timeStamp(clock()) + QStringLiteral(" (") + view.edit1() + QStringLiteral("): ") + message;
}

void Velarion::writeLog(const QString &message, int level)
{
    try {
        const QString line = logLine(message);
        if (level == 1 || level == 3) {
            view.appendDebugLine(line);
            log_->appendLogFile(line);
        }
        if (level == 2 || level == 3)
            view.setStatusText(message);
    } catch (const VelarionError &) {
        // The log never interrupts the work it reports on.
    }
}

LogFn Velarion::logFn()
{
    return [this](const QString &message, int level) { writeLog(message, level); };
}

void Velarion::reportFailure(const QString &action, const std::exception &failure)
{
    // The memo only: the log file's lines are fixed.
    view.appendDebugLine(logLine(action + QStringLiteral(": ") + errorMessage(failure)));
    view.showError(action, operatorMessage(action, failureKind(failure)));
}

void Velarion::saveLogin()
{
    const QString password = view.edit2();
    const QByteArray key = toAnsi(settings_->read(Setting::keyPhrase));
    const QByteArray iv = toAnsi(settings_->read(Setting::ivPhrase));
    const QString stored = password.isEmpty() ? QString() : QString::fromLatin1(encryptPassword(toAnsi(password), key, iv));
    saveSetting(*settings_, logFn(), Setting::girlId, view.edit1());
    saveSetting(*settings_, logFn(), Setting::password, stored);
}

void Velarion::saveFilter(Setting key, int index)
{
    saveSetting(*settings_, logFn(), key, QString::number(index));
}

QString Velarion::ageFromText() const
{
    const int i = view.ageFromIndex();
    return i >= 0 && i <= 81 ? QString::number(18 + i) : QString();
}

QString Velarion::ageToText() const
{
    const int i = view.ageToIndex();
    return i >= 0 && i <= 81 ? QString::number(18 + i) : QString();
}

RefreshState Velarion::computeRefresh() const
{
    RefreshState s;
    bool okFrom = false, okTo = false;
    const int from = ageFromText().toInt(&okFrom);
    const int to = ageToText().toInt(&okTo);
    // A list without a selected item gives no age: Start stays disabled then.
    s.ageRangeInverted = okFrom && okTo && from > to;
    s.startEnabled = okFrom && okTo && !s.ageRangeInverted && state.templatesRequested && !view.edit1().isEmpty()
        && !view.edit2().isEmpty() && state.selectedTemplateCount > 0;
    s.mailing = state.mailingActive;
    s.getTplEnabled = !state.templatesRequested;
    return s;
}

void Velarion::RefreshObjTimerTimer()
{
    view.applyRefresh(computeRefresh());
}

bool Velarion::Edit1KeyAccepts(QChar key, int caretPosition)
{
    if (key == u'C')
        return caretPosition == 0;
    if ((key >= u'0' && key <= u'9') || key == QChar(8))
        return true;
    return key == QChar(3) || key == QChar(22) || key == QChar(24);
}

void Velarion::ComboBox1Change()
{
    saveFilter(Setting::sendWithPhoto, view.photoIndex());
}

void Velarion::ageFromChange()
{
    saveFilter(Setting::ageFrom, view.ageFromIndex());
}

void Velarion::ageToChange()
{
    saveFilter(Setting::ageTo, view.ageToIndex());
}

void Velarion::CheckListBox1ClickCheck()
{
    const int line = view.currentTemplateLine();
    state.selectedTemplateCount = store_->setTicked(view.edit1(), line, view.templateLineTicked(line));
}
