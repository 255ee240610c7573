#include "profile_session.h"

#include "core/codepage.h"
#include "core/failure_reason.h"
#include "operator_errors.h"
#include "site/captcha_login.h"
#include "site/site_connection.h"
#include "storage/activity_log.h"
#include "storage/cipher.h"
#include "storage/settings.h"
#include "storage/template_store.h"
#include "velarion.h"

QString profileStatusName(ProfileStatus status)
{
    switch (status) {
    case ProfileStatus::loggedOut:
        break;
    case ProfileStatus::captcha:
        return QStringLiteral("captcha");
    case ProfileStatus::loggedIn:
        return QStringLiteral("logged-in");
    case ProfileStatus::mailing:
        return QStringLiteral("mailing");
    }
    return QStringLiteral("logged-out");
}

ProfileSession::ProfileSession(Velarion &app, View &v, QString fixedId)
    : view(v),
      refreshTimer(app.timeSource()),
      captchaTimer(app.timeSource()),
      app_(app),
      fixedId_(std::move(fixedId)),
      tasks_([this](const QString &task, const std::exception &failure) {
          // What fails while the program closes (its requests aborted) is nothing to act on.
          if (!closing_)
              reportFailure(task, failure);
      }, app.timeSource())
{
    state.templatesDir = app_.programDir() + QStringLiteral("tpl/");
    store_ = std::make_unique<TemplateStore>(state.templatesDir, logFn());
    site_ = new SiteConnection(settingKey(Setting::siteBaseUrl).defaultValue, app.timeSource(), this);
    app_.configureSite(*site_);

    refreshTimer.setInterval(1000);
    captchaTimer.setInterval(1000);
    connect(&refreshTimer, &SourceTimer::timeout, this, &ProfileSession::refreshTick);
    connect(&captchaTimer, &SourceTimer::timeout, this, &ProfileSession::captchaTimerTick);
    connect(&tasks_, &TaskRunner::finished, this, [this](const QString &name) {
        if (name == TaskName::run) {
            Q_EMIT runFinished();
            Q_EMIT statusChanged();
        } else if (name == TaskName::retrieval) {
            Q_EMIT retrievalFinished();
        }
    });
    refreshTimer.start();
}

ProfileSession::~ProfileSession()
{
    // Tasks still suspended now never resume: their waits are tied to this object and its parts.
    tasks_.stopAll();
}

QString ProfileSession::profileId() const
{
    return isFirst() ? view.profileId() : fixedId_;
}

QString ProfileSession::sectionFor(const QString &profileId)
{
    return QStringLiteral("GIRL.") + profileId;
}

QString ProfileSession::logLine(const QString &message) const
{
    return ActivityLog::timeStamp(app_.clock()) + QStringLiteral(" (") + view.profileId() + QStringLiteral("): ") + message;
}

void ProfileSession::writeLog(const QString &message, int level)
{
    try {
        const QString line = logLine(message);
        if (level == 1 || level == 3) {
            view.appendDebugLine(line);
            app_.log().appendLogFile(line);
        }
        if (level == 2 || level == 3)
            view.setStatusText(message);
    } catch (const VelarionError &) {
        // The log never interrupts the work it reports on.
    }
}

LogFn ProfileSession::logFn()
{
    return [this](const QString &message, int level) { writeLog(message, level); };
}

void ProfileSession::reportFailure(Action action, const std::exception &failure)
{
    reportFailure(actionName(action), failure);
}

void ProfileSession::reportFailure(const QString &source, const std::exception &failure)
{
    // The memo only: the log file's lines are fixed.
    view.appendDebugLine(logLine(source + QStringLiteral(": ") + failureReason(failure)));
    view.showError(source, operatorMessage(actionNamed(source), failureKind(failure)));
}

// The first profile keeps the keys where they have always been; a further one keeps the same
// key names in its own section.
QString ProfileSession::section() const
{
    return isFirst() ? settingKey(Setting::girlId).section : sectionFor(fixedId_);
}

QString ProfileSession::readProfileSetting(Setting key)
{
    if (isFirst())
        return app_.settings().read(key);
    return app_.settings().readSetting(sectionFor(fixedId_), settingKey(key).key);
}

void ProfileSession::writeProfileSetting(Setting key, const QString &value)
{
    const SettingKey &k = settingKey(key);
    const QString section = isFirst() ? k.section : sectionFor(fixedId_);
    try {
        app_.settings().writeSetting(section, k.key, value);
    } catch (const VelarionError &e) {
        // A failed save leaves the file as it was; it reaches the operator through the caller.
        writeLog(QStringLiteral("настройки не сохранены (") + section + u'/' + k.key + QStringLiteral("): ") + failureReason(e), 1);
        throw;
    }
}

void ProfileSession::loadSettings()
{
    QString password = readProfileSetting(Setting::password);
    if (!password.isEmpty())
        password = fromAnsi(app_.decryptSecret(password));
    view.setProfileId(isFirst() ? readProfileSetting(Setting::girlId) : fixedId_);
    view.setPassword(password);
    loadStoredFilter(Setting::sendWithPhoto, &View::setPhotoIndex);
    loadStoredFilter(Setting::ageFrom, &View::setAgeFromIndex);
    loadStoredFilter(Setting::ageTo, &View::setAgeToIndex);
    window_ = readDailyWindow();
}

void ProfileSession::loadStoredFilter(Setting key, void (View::*select)(int))
{
    const QString value = readProfileSetting(key);
    if (value.isEmpty())
        return;
    bool ok = false;
    const int index = value.trimmed().toInt(&ok);
    if (!ok) {
        // A damaged value must not stop the start-up: the list keeps its default.
        const SettingKey &k = settingKey(key);
        const QString section = isFirst() ? k.section : sectionFor(fixedId_);
        writeLog(QStringLiteral("недопустимое значение ") + section + u'/' + k.key + QStringLiteral(" = \"") + value
                     + QStringLiteral("\", оставлено значение по умолчанию ") + k.defaultValue,
                 1);
        return;
    }
    (view.*select)(index);
}

void ProfileSession::saveLogin()
{
    const QString password = view.password();
    const QString stored = password.isEmpty() ? QString() : app_.encryptSecret(toAnsi(password));
    if (isFirst())
        writeProfileSetting(Setting::girlId, view.profileId());
    writeProfileSetting(Setting::password, stored);
}

void ProfileSession::saveFilter(Setting key, int index)
{
    writeProfileSetting(key, QString::number(index));
}

void ProfileSession::saveSettings()
{
    saveLogin();
    saveFilter(Setting::ageFrom, view.ageFromIndex());
    saveFilter(Setting::ageTo, view.ageToIndex());
    saveFilter(Setting::sendWithPhoto, view.photoIndex());
}

void ProfileSession::close()
{
    if (closed_)
        return;
    closed_ = true;
    saveSettings();
    store_->deleteTable(view.profileId());
}

QString ProfileSession::ageFromText() const
{
    const int i = view.ageFromIndex();
    return i >= 0 && i <= 81 ? QString::number(18 + i) : QString();
}

QString ProfileSession::ageToText() const
{
    const int i = view.ageToIndex();
    return i >= 0 && i <= 81 ? QString::number(18 + i) : QString();
}

RefreshState ProfileSession::computeRefresh() const
{
    RefreshState s;
    bool okFrom = false, okTo = false;
    const int from = ageFromText().toInt(&okFrom);
    const int to = ageToText().toInt(&okTo);
    // A list without a selected item gives no age: Start stays disabled then.
    s.ageRangeInverted = okFrom && okTo && from > to;
    s.startEnabled = okFrom && okTo && !s.ageRangeInverted && state.templatesRequested && !view.profileId().isEmpty()
        && !view.password().isEmpty() && state.selectedTemplateCount > 0;
    s.mailing = state.mailingActive;
    s.getTemplatesEnabled = !state.templatesRequested;
    return s;
}

void ProfileSession::refreshTick()
{
    view.applyRefresh(computeRefresh());
    checkDailyWindow();
}

bool ProfileSession::profileIdKeyAccepts(QChar key, int caretPosition)
{
    if (key == u'C')
        return caretPosition == 0;
    if ((key >= u'0' && key <= u'9') || key == QChar(8))
        return true;
    return key == QChar(3) || key == QChar(22) || key == QChar(24);
}

void ProfileSession::photoFilterChanged()
{
    saveFilter(Setting::sendWithPhoto, view.photoIndex());
}

void ProfileSession::ageFromChanged()
{
    saveFilter(Setting::ageFrom, view.ageFromIndex());
}

void ProfileSession::ageToChanged()
{
    saveFilter(Setting::ageTo, view.ageToIndex());
}

void ProfileSession::templateTicked()
{
    const int line = view.currentTemplateLine();
    state.selectedTemplateCount = store_->setTicked(view.profileId(), line, view.templateLineTicked(line));
    if (remembersTicks())
        rememberTicks();
}

namespace {
const QString rememberTicksKey = QStringLiteral("rememberTicked");
const QString tickedTemplatesKey = QStringLiteral("tickedTemplates");
} // namespace

bool ProfileSession::remembersTicks()
{
    return app_.settings().readOr(section(), rememberTicksKey, QString()).trimmed() == u"1";
}

void ProfileSession::setRemembersTicks(bool on)
{
    app_.settings().writeSetting(section(), rememberTicksKey, on ? QStringLiteral("1") : QStringLiteral("0"));
    if (on)
        rememberTicks();
}

void ProfileSession::rememberTicks()
{
    QStringList codes;
    for (const Template &t : std::as_const(listed_)) {
        // A code with the separator in it cannot be kept in the list.
        if (view.templateLineTicked(t.tplId) && !t.tplName.contains(u',') && !codes.contains(t.tplName))
            codes.append(t.tplName);
    }
    app_.settings().writeSetting(section(), tickedTemplatesKey, codes.join(u','));
}

void ProfileSession::restoreTicks(const tplArr &found)
{
    listed_ = found;
    if (found.isEmpty() || !remembersTicks())
        return;
    const QStringList codes =
        app_.settings().readOr(section(), tickedTemplatesKey, QString()).split(u',', Qt::SkipEmptyParts);
    for (const Template &t : found) {
        if (!codes.contains(t.tplName))
            continue;
        state.selectedTemplateCount = store_->setTicked(view.profileId(), t.tplId, true);
        view.setTemplateLineTicked(t.tplId, true);
    }
    if (state.selectedTemplateCount > 0)
        writeLog(QStringLiteral("отмечены запомненные шаблоны: ") + QString::number(state.selectedTemplateCount), 1);
}

ProfileStatus ProfileSession::status() const
{
    return state.mailingActive ? ProfileStatus::mailing : status_;
}

void ProfileSession::setStatus(ProfileStatus status)
{
    if (status_ == status)
        return;
    status_ = status;
    Q_EMIT statusChanged();
}

void ProfileSession::beginClose()
{
    closing_ = true;
    captchaTimer.stop();
    // A run stops as at a Stop press and ends with its logout; nothing waits for a page being read.
    site_->abandonReads();
    tasks_.stopAll();
}

void ProfileSession::abortStuck()
{
    site_->shutDown();
}

QCoro::Task<> ProfileSession::finishClose()
{
    finishRunRecord(RunEnd::closed);  // a run still stuck on the network ends here
    co_await logoutAtClose();
}

QCoro::Task<> ProfileSession::logoutAtClose()
{
    if (!logoutOwed_)
        co_return;
    site_->reopen();
    site_->setRequestDeadline(Defaults::closeLogoutMs);
    try {
        co_await logout(*site_, logFn(), view.profileId());
        logoutOwed_ = false;
    } catch (const VelarionError &e) {
        writeLog(QStringLiteral("не удалось разлогиниться при закрытии: ") + failureReason(e), 1);
    }
    site_->shutDown();
}
