#include "profile_session.h"

#include "core/codepage.h"
#include "core/failure_reason.h"
#include "core/profile_id.h"
#include "operator_errors.h"
#include "turn_gate.h"
#include "site/captcha_login.h"
#include "site/site_connection.h"
#include "storage/cipher.h"
#include "storage/settings.h"
#include "storage/template_store.h"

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

ProfileSession::ProfileSession(ProfileContext context, View &v, QString fixedId)
    : view(v),
      refreshTimer(context.time),
      captchaTimer(context.time),
      context_(std::move(context)),
      fixedId_(std::move(fixedId)),
      report_(v, context_.log, context_.clock),
      settings_(context_.settings, fixedId_, report_.logFn()),
      tasks_([this](const QString &task, const std::exception &failure) {
          // What fails while the program closes (its requests aborted) is nothing to act on.
          if (!closing_)
              reportFailure(task, failure);
      }, context_.time)
{
    state.templatesDir = context_.programDir + QStringLiteral("tpl/");
    store_ = std::make_unique<TemplateStore>(state.templatesDir, logFn());
    site_ = new SiteConnection(settingKey(Setting::siteBaseUrl).defaultValue, context_.time, this, context_.siteNetwork);
    context_.configureSite(*site_);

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

void ProfileSession::writeLog(const QString &message, int level)
{
    report_.writeLog(message, level);
}

LogFn ProfileSession::logFn()
{
    return report_.logFn();
}

void ProfileSession::reportFailure(Action action, const std::exception &failure)
{
    reportFailure(actionName(action), failure);
}

void ProfileSession::reportFailure(const QString &source, const std::exception &failure)
{
    report_.reportFailure(source, failure);
}

void ProfileSession::writeLoginSetting(Setting key, const QString &value)
{
    try {
        settings_.write(key, value);
    } catch (const VelarionError &e) {
        // A failed save leaves the file as it was; it reaches the operator through the caller.
        writeLog(QStringLiteral("настройки не сохранены (") + settings_.sectionOf(key) + u'/' + settingKey(key).key
                     + QStringLiteral("): ") + failureReason(e),
                 1);
        throw;
    }
}

void ProfileSession::loadSettings()
{
    QString password = settings_.read(Setting::password);
    if (!password.isEmpty())
        password = fromAnsi(context_.cipher.decrypt(password));
    view.setProfileId(isFirst() ? settings_.read(Setting::girlId) : fixedId_);
    view.setPassword(password);
    keepPasswordInKeyring(password, settings_.read(Setting::password));
    loadStoredFilter(Setting::sendWithPhoto, &View::setPhotoIndex);
    loadStoredFilter(Setting::ageFrom, &View::setAgeFromIndex);
    loadStoredFilter(Setting::ageTo, &View::setAgeToIndex);
    window_ = settings_.dailyWindow();
}

void ProfileSession::loadStoredFilter(Setting key, void (View::*select)(int))
{
    const QString value = settings_.read(key);
    if (value.isEmpty())
        return;
    bool ok = false;
    const int index = value.trimmed().toInt(&ok);
    if (!ok) {
        // A damaged value must not stop the start-up: the list keeps its default.
        const SettingKey &k = settingKey(key);
        writeLog(QStringLiteral("недопустимое значение ") + settings_.sectionOf(key) + u'/' + k.key + QStringLiteral(" = \"") + value
                     + QStringLiteral("\", оставлено значение по умолчанию ") + k.defaultValue,
                 1);
        return;
    }
    (view.*select)(index);
}

void ProfileSession::saveLogin()
{
    const QString password = view.password();
    const QString stored = password.isEmpty() ? QString() : context_.cipher.encrypt(toAnsi(password));
    if (isFirst())
        writeLoginSetting(Setting::girlId, view.profileId());
    const bool inKeyring = keyringHolds(password);
    writeLoginSetting(Setting::password, inKeyring ? QString() : stored);
    if (!inKeyring)
        keepPasswordInKeyring(password, stored);
}

void ProfileSession::saveFilter(Setting key, int index)
{
    writeLoginSetting(key, QString::number(index));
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

std::optional<QChar> ProfileSession::profileIdKeyTyped(QChar key, int caretPosition)
{
    if (profileIdLetter(key) == u'C')
        return caretPosition == 0 ? std::optional<QChar>(u'C') : std::nullopt;
    if ((key >= u'0' && key <= u'9') || key == QChar(8) || key == QChar(3) || key == QChar(22) || key == QChar(24))
        return key;
    return std::nullopt;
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

void ProfileSession::setRemembersTicks(bool on)
{
    settings_.writeFlag(Setting::rememberTicked, on);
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
    settings_.setTickedTemplates(codes);
}

void ProfileSession::restoreTicks(const tplArr &found)
{
    listed_ = found;
    if (found.isEmpty() || !remembersTicks())
        return;
    const QStringList codes = settings_.tickedTemplates();
    for (const Template &t : found) {
        if (!codes.contains(t.tplName))
            continue;
        state.selectedTemplateCount = store_->setTicked(view.profileId(), t.tplId, true);
        view.setTemplateLineTicked(t.tplId, true);
    }
    if (state.selectedTemplateCount > 0)
        writeLog(QStringLiteral("отмечены запомненные шаблоны: ") + QString::number(state.selectedTemplateCount), 1);
}

bool ProfileSession::readyToStart() const
{
    return state.loggedIn && !state.mailingActive && !runInProgress() && !retrievalInProgress()
        && computeRefresh().startEnabled;
}

void ProfileSession::setWindowShown(bool shown)
{
    // The first profile's window is the program's: it is always shown at start.
    if (!isFirst() && !closing_ && settings_.windowShown() != shown)
        settings_.setWindowShown(shown);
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
    if (context_.captchaTurns)
        context_.captchaTurns->wakeAll();  // a fetch waiting for its turn gives up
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
