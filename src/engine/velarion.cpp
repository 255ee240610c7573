/*
 * Builds the application object: program folder, settings, log, cipher, secret store, update
 * client, captcha turn gate and site network, then the first profile session. Each ProfileSession
 * gets a ProfileContext whose callbacks reach back into Velarion, and adopt forwards its signals
 * as Velarion's own, tagged with the session. openProfile adds a profile to the stored list and
 * starts its lease task; closeProfile stops its tasks within bounded waits, logs out, optionally
 * forgets it and deletes it later. Logging and failure reports all go through report_.
 */
#include "velarion.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "core/platform.h"
#include "operator_errors.h"
#include "core/profile_id.h"
#include "site/site_connection.h"
#include "site/site_network.h"
#include "storage/activity_log.h"
#include "storage/cipher.h"
#include "storage/secret_store.h"
#include "storage/settings.h"
#include "storage/template_store.h"
#include "turn_gate.h"
#include "update/update_client.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Normalizes to forward slashes and one trailing slash so file names can be appended directly,
// e.g. "/opt/app" becomes "/opt/app/".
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
    // A given folder is made absolute against the current directory.
    if (!options.programDir.isEmpty())
        return withSlash(QFileInfo(options.programDir).absoluteFilePath());
    if (installedCopy) {
        QString data = qEnvironmentVariable("XDG_DATA_HOME");
        // A missing or relative XDG_DATA_HOME falls back to the home folder's .local/share.
        if (data.isEmpty() || !QDir::isAbsolutePath(data))
            data = QDir::homePath() + QStringLiteral("/.local/share");
        return withSlash(data) + QStringLiteral("velarion/");
    }
    return withSlash(QFileInfo(exePath).absolutePath());
}

} // namespace

Velarion::Velarion(View &v, Options options, Clock c, TimeSource &t, QObject *parent)
    : QObject(parent),
      view(v),
      clock(std::move(c)),
      updateTimer(t),
      time_(t),
      options_(std::move(options)),
      tasks_([this](const QString &task, const std::exception &failure) {
          // What fails while the program closes (its requests aborted) is nothing to act on.
          if (!closing_)
              reportFailure(task, failure);
      }, t)
{
    mapLargeBlocksApart();  // before the threads that read pages ask for their first blocks
    exePath_ = options_.exePath.isEmpty() ? runningExecutablePath() : options_.exePath;
    programDir_ = programDirFor(options_, exePath_);
    if (installedCopy && options_.programDir.isEmpty())
        QDir().mkpath(programDir_);  // created at the first start
    // Settings come before the cipher, which is built on them.
    settings_ = std::make_unique<Settings>(programDir_ + settingsFileNameFor(exePath_));
    log_ = std::make_unique<ActivityLog>(programDir_ + QStringLiteral("logs/"), clock);
    cipher_ = std::make_unique<SecretCipher>(*settings_);
    secrets_ = std::make_unique<KeyringSecretStore>(time_);
    // report_ is emplaced after the log it writes to; writeLog, logFn and reportFailure below all
    // dereference it.
    report_.emplace(view, *log_, clock);
    updateClient_ = new UpdateClient(time_, this);
    // Caps how many profiles fetch captcha pictures at the same time.
    captchaTurns_ = new TurnGate(Defaults::captchaFetchesAtOnce, this);
    siteNetwork_ = std::make_unique<SiteNetwork>();
    watchHistoryServer();
    // The timer is started in start(), so the update check comes about five seconds after it.
    updateTimer.setInterval(5000);
    connect(&updateTimer, &SourceTimer::timeout, this, &Velarion::updateTimerTick);
    // The first session is built without a profile ID argument.
    adopt(std::make_unique<ProfileSession>(profileContext(), view));
}

// Every callback captures this, so the context is only valid while this Velarion lives; the
// history is reached through a getter because history_ is created later, in start().
ProfileContext Velarion::profileContext()
{
    return {*settings_,
            *log_,
            *cipher_,
            time_,
            clock,
            programDir_,
            [this] { return history_.get(); },
            [this](SiteConnection &site) { configureSite(site); },
            [this](const ProfileSession &session) { return openElsewhere(session); },
            captchaTurns_,
            [this](QString profileId) { return takeLease(std::move(profileId)); },
            [this] { return machineName(); },
            [this] { return historyServerInUse_; },
            [this] { return secrets_.get(); },
            siteNetwork_.get()};
}

Velarion::~Velarion()
{
    // New tasks are refused and running ones asked to end before any member they use is freed.
    tasks_.stopAll();
    history_.reset();  // its queue drained while the log it reports to is still there
    profiles_.clear();  // before the settings, log and history they use
}

void Velarion::adopt(std::unique_ptr<ProfileSession> session)
{
    ProfileSession *s = session.get();
    // A history change also counts as a status change of that profile.
    connect(s, &ProfileSession::historyChanged, this, [this, s] {
        Q_EMIT historyChanged();
        Q_EMIT profileStatusChanged(s);
    });
    connect(s, &ProfileSession::statusChanged, this, [this, s] { Q_EMIT profileStatusChanged(s); });
    connect(s, &ProfileSession::menSearchFailing, this, [this, s] { Q_EMIT menSearchFailing(s); });
    connect(s, &ProfileSession::captchaShown, this, [this, s] { Q_EMIT captchaShown(s); });
    connect(s, &ProfileSession::notice, this, [this, s](const QString &text) { Q_EMIT profileNotice(s, text); });
    // checkResumeOffer runs on every status change and again when a retrieval finishes.
    connect(s, &ProfileSession::statusChanged, this, &Velarion::checkResumeOffer);
    // A login ended: the profile may wait for a code no longer, or show why it still does.
    connect(s, &ProfileSession::retrievalFinished, this, [this, s] { Q_EMIT profileStatusChanged(s); });
    connect(s, &ProfileSession::retrievalFinished, this, &Velarion::checkResumeOffer);
    // From here profiles_ owns the session; its connections end when it is destroyed, as it is
    // their sender.
    profiles_.push_back(std::move(session));
}

QList<ProfileSession *> Velarion::profiles() const
{
    QList<ProfileSession *> all;
    for (const auto &p : profiles_)
        all.append(p.get());
    return all;
}

ProfileSession *Velarion::profile(const QString &profileId) const
{
    for (const auto &p : profiles_) {
        // The first session is skipped, so lookup by ID finds only sessions opened by ID;
        // openProfileOf below includes it.
        if (!p->isFirst() && p->profileId() == profileId)
            return p.get();
    }
    return nullptr;
}

bool Velarion::openElsewhere(const ProfileSession &session) const
{
    const QString id = session.profileId();
    for (const auto &p : profiles_) {
        // An empty ID never counts as open elsewhere, so sessions without an ID never clash.
        if (p.get() != &session && !id.isEmpty() && p->profileId() == id)
            return true;
    }
    return false;
}

ProfileSession *Velarion::openProfileOf(const QString &profileId) const
{
    // An empty ID matches nothing, not even a session whose ID is empty.
    if (profileId.isEmpty())
        return nullptr;
    for (const auto &p : profiles_) {
        if (p->profileId() == profileId)
            return p.get();
    }
    return nullptr;
}

QList<ProfileSession *> Velarion::waitingForCode() const
{
    QList<ProfileSession *> waiting;
    for (const auto &p : profiles_) {
        // Sessions already closing are left out even while they still wait for a code.
        if (p->waitingForCode() && !p->closing())
            waiting.append(p.get());
    }
    return waiting;
}

int Velarion::runsGoing() const
{
    int going = 0;
    for (const auto &p : profiles_)
        going += p->state.mailingActive ? 1 : 0;
    return going;
}

// A hand-edited list may hold anything: only well-formed IDs, each once.
IdList Velarion::readProfileList()
{
    return parseIdList(settings_->read(Setting::profileList), isWellFormedProfileId);
}

QStringList Velarion::storedProfiles()
{
    const IdList list = readProfileList();
    // Refused entries are only logged; the list in the settings stays as written.
    for (const QString &entry : list.refused)
        writeLog(QStringLiteral("[PROFILES] list: пропущено, ") + profileIdRefusal(entry), 1);
    return list.ids;
}

void Velarion::storeProfileList(const QStringList &ids)
{
    settings_->write(Setting::profileList, ids.join(u','));
}

ProfileSession &Velarion::openProfile(const QString &profileId, View &profileView)
{
    // Every check runs before anything is written: a closing program, a malformed ID or one
    // already open throws with the list untouched.
    if (closing_)
        throw VelarionError(QStringLiteral("программа закрывается"));
    if (!isWellFormedProfileId(profileId))
        throw VelarionError(profileIdRefusal(profileId));
    if (openProfileOf(profileId))
        throw VelarionError(QStringLiteral("анкета ") + profileId + QStringLiteral(" уже открыта"));
    const IdList stored = readProfileList();
    if (!stored.ids.contains(profileId))
        storeProfileList(stored.entries + QStringList(profileId));  // throws, and nothing is opened, when it cannot be saved
    adopt(std::make_unique<ProfileSession>(profileContext(), profileView, profileId));
    ProfileSession &session = *profiles_.back();
    // The lease task runs on the session's own runner, so closeProfile's waits on that runner
    // include it.
    session.tasks().start(TaskName::lease, [&session] { return session.checkLease(); });
    Q_EMIT profilesChanged();
    return session;
}

QCoro::Task<> Velarion::closeProfile(QString profileId, bool forget)
{
    ProfileSession *session = profile(profileId);
    if (!session)
        throw VelarionError(QStringLiteral("анкета ") + profileId + QStringLiteral(" не открыта"));
    // A second close of the same profile returns at once while the first goes on.
    if (session->closing())
        co_return;
    session->beginClose();
    // A bounded wait, then whatever is stuck on the network is aborted and waited for one second
    // longer; finishClose runs either way.
    if (!co_await session->tasks().waitAll(Defaults::closeWait)) {
        session->abortStuck();
        co_await session->tasks().waitAll(Defaults::closeWait + std::chrono::seconds(1));
    }
    co_await session->finishClose();
    // A failure in close or in forgetting is held until the session is removed and its lease
    // released, then rethrown.
    std::optional<VelarionError> failure;
    try {
        session->close();
        if (forget) {
            QStringList entries = readProfileList().entries;
            entries.removeAll(profileId);
            storeProfileList(entries);
            // Forgetting also blanks the stored password, and removes the keyring copy in a task
            // of its own when passwords are kept there.
            ProfileSettings(*settings_, profileId, logFn()).write(Setting::password, QString());
            if (profilePasswordsInKeyring())
                startKeyringTask([this, profileId] { return removeFromKeyring(SecretKey::profile(profileId)); });
        }
    } catch (const VelarionError &e) {
        failure = e;
    }
    // Deleted later: the caller may still be inside one of its handlers. Once the program
    // closes, its close owns every profile left, this one included.
    for (auto it = profiles_.begin(); !closing_ && it != profiles_.end(); ++it) {
        if (it->get() == session) {
            // release hands the session to deleteLater first, so erasing the emptied pointer does
            // not destroy it now.
            it->release()->deleteLater();
            profiles_.erase(it);
            break;
        }
    }
    // The lease is released even when closing_ left the session in profiles_.
    releaseLease(profileId);
    Q_EMIT profilesChanged();
    if (failure)
        throw *failure;
}

QString Velarion::makerUrl() const
{
    return settings_->read(Setting::makerUrl);
}

void Velarion::writeLog(const QString &message, int level)
{
    report_->writeLog(message, level);
}

LogFn Velarion::logFn()
{
    return report_->logFn();
}

void Velarion::reportFailure(Action action, const std::exception &failure)
{
    // The Action overload reports under the action's name through the same report_ path.
    reportFailure(actionName(action), failure);
}

void Velarion::reportFailure(const QString &source, const std::exception &failure)
{
    report_->reportFailure(source, failure);
}
