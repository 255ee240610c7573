/*
 * Builds the application engine from the command-line options and connects its parts. The
 * constructor works out the program folder and executable path, creates the settings, log,
 * template store and site connection, and starts the refresh timer. FormCreate then checks the
 * folder, loads the stored fields into the view and arms the update timer. Window handlers write
 * settings or start coroutine tasks; fire and guarded run those tasks detached and send any
 * escaping exception to View::showError. The runInProgress_ and retrievalInProgress_ flags allow
 * only one run and one retrieval at a time, and closeMainWindow waits on runFinished before
 * FormClose saves and quitNow is emitted.
 */
#include "velarion.h"

#include "codepage.h"
#include "errors.h"
#include "platform.h"
#include "mailing/mailing_run.h"
#include "site/captcha_login.h"
#include "site/site_connection.h"
#include "site/template_retrieval.h"
#include "storage/activity_log.h"
#include "storage/cipher.h"
#include "storage/settings.h"
#include "storage/template_store.h"
#include "update/update_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslCertificate>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

// Starts at index 1 to skip the program name. An option may appear more than once, and the last
// value wins. Parsing stops at the first error, with error set and out only partly filled.
bool Options::parse(const QStringList &args, Options &out, QString &error)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        // Takes the following argument whatever it is, so "--site --ca-file" sets site to
        // "--ca-file". On the last argument it fails with "<option> needs a value" instead of
        // reading past the list.
        auto value = [&](QString &target) {
            if (i + 1 >= args.size()) {
                error = arg + QStringLiteral(" needs a value");
                return false;
            }
            target = args[++i];
            return true;
        };
        if (arg == u"--program-dir") {
            if (!value(out.programDir))
                return false;
        } else if (arg == u"--site") {
            if (!value(out.site))
                return false;
        } else if (arg == u"--update-host") {
            if (!value(out.updateHost))
                return false;
        } else if (arg == u"--ca-file") {
            if (!value(out.caFile))
                return false;
        } else if (arg == u"--update-answer") {
            QString answer;
            if (!value(answer))
                return false;
            // Only the exact lowercase words pass; "Yes" or "1" are refused.
            if (answer != u"yes" && answer != u"no") {
                error = QStringLiteral("--update-answer takes yes or no");
                return false;
            }
            out.updateAnswer = answer == u"yes";
        } else {
            error = QStringLiteral("unknown option: ") + arg;
            return false;
        }
    }
    return true;
}

namespace {

// Gives forward slashes and exactly one trailing slash, so callers can append "logs/" or "tpl/"
// directly. On Windows "C:\App" becomes "C:/App/", and a path already ending in '/' is left as it
// is.
QString withSlash(QString dir)
{
    dir = QDir::fromNativeSeparators(dir);
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

QString iniNameFor(const QString &exePath)
{
    // The settings file is named after the GUI executable; the console shares it.
    QString base = QFileInfo(exePath).completeBaseName();
    // chop(8) removes exactly the "-console" suffix: "velarion-console.exe" has base
    // "velarion-console" and so gives "velarion.ini".
    if (base.endsWith(QStringLiteral("-console")))
        base.chop(8);
    return base + QStringLiteral(".ini");
}

} // namespace

// The order matters: exePath_ gives programDir_ when no --program-dir is set, and both decide the
// settings file name and the log and template folders before those objects are built.
Velarion::Velarion(View &v, Options options, Clock c, QObject *parent)
    : QObject(parent), view(v), clock(std::move(c)), options_(std::move(options))
{
    exePath_ = options_.exePath.isEmpty() ? runningExecutablePath() : options_.exePath;
    // A relative --program-dir is resolved against the current working directory.
    programDir_ = withSlash(options_.programDir.isEmpty() ? QFileInfo(exePath_).absolutePath()
                                                          : QFileInfo(options_.programDir).absoluteFilePath());
    settings_ = std::make_unique<Settings>(programDir_ + iniNameFor(exePath_));
    log_ = std::make_unique<ActivityLog>(programDir_ + QStringLiteral("logs/"), clock);
    state.templatesDir = programDir_ + QStringLiteral("tpl/");
    store_ = std::make_unique<TemplateStore>(state.templatesDir,
                                             [this](const QString &m, int level) { writeLog(m, level); });
    // Starts on the built-in base URL; FormCreate later switches it to siteBaseUrl(), which
    // honours --site and the settings.
    site_ = std::make_unique<SiteConnection>(Defaults::siteBaseUrl, this);
    updateNam_ = std::make_unique<QNetworkAccessManager>();
    updateNam_->setCookieJar(nullptr);
    updateNam_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    // Only RefreshObjTimer starts here. updateTimer is started by FormCreate and getCaptchaTimer
    // by Edit1Change, and both stop themselves in their handlers, so each acts as a single 5 s or
    // 1 s delay.
    RefreshObjTimer.setInterval(1000);
    getCaptchaTimer.setInterval(1000);
    updateTimer.setInterval(5000);
    connect(&RefreshObjTimer, &QTimer::timeout, this, &Velarion::RefreshObjTimerTimer);
    connect(&getCaptchaTimer, &QTimer::timeout, this, &Velarion::getCaptchaTimerTimer);
    connect(&updateTimer, &QTimer::timeout, this, &Velarion::updateTimerTimer);
    RefreshObjTimer.start();
}

Velarion::~Velarion() = default;

// Precedence is --site, then SITE/baseUrl from the settings file, then the built-in default.
QString Velarion::siteBaseUrl() const
{
    if (!options_.site.isEmpty())
        return options_.site;
    return settings_->readOr(QStringLiteral("SITE"), QStringLiteral("baseUrl"), Defaults::siteBaseUrl);
}

// Built fresh on each call from the process default, so the --ca-file certificates loaded in
// FormCreate are included. Before FormCreate the extra list is empty.
QSslConfiguration Velarion::updateTlsConfiguration() const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(extraCaCertificates_);
    return tls;
}

// Same precedence as siteBaseUrl: --update-host, then UPDATE/host, then the default.
QString Velarion::updateHost() const
{
    if (!options_.updateHost.isEmpty())
        return options_.updateHost;
    return settings_->readOr(QStringLiteral("UPDATE"), QStringLiteral("host"), Defaults::updateHost);
}

QString Velarion::makerUrl() const
{
    return settings_->readOr(QStringLiteral("LINK"), QStringLiteral("makerUrl"), Defaults::makerUrl);
}

// The settings text goes through toAnsi, the same conversion the password takes before
// encryptPassword or decryptPassword.
QByteArray Velarion::keyPhrase() const
{
    return toAnsi(settings_->readOr(QStringLiteral("CIPHER"), QStringLiteral("keyPhrase"), Defaults::keyPhrase));
}

QByteArray Velarion::ivPhrase() const
{
    return toAnsi(settings_->readOr(QStringLiteral("CIPHER"), QStringLiteral("ivPhrase"), Defaults::ivPhrase));
}

// Each line carries a timestamp and the profile id currently in edit1. Level 3 matches both
// branches; any other value, such as 0, writes nothing at all.
void Velarion::writeLog(const QString &message, int level)
{
    try {
        const QString line = ActivityLog::timeStamp(clock()) + QStringLiteral(" (") + view.edit1()
            + QStringLiteral("): ") + message;
        if (level == 1 || level == 3) {
            view.appendDebugLine(line);
            log_->appendLogFile(line);
        }
        if (level == 2 || level == 3)
            view.setStatusText(message);
    } catch (...) {
        // The log never interrupts the work it reports on.
    }
}

bool Velarion::FormCreate()
{
    const QString version = getFileVersion(exePath_);
    log_->appendLogFile(QString(50, u'='));
    log_->appendLogFile(clock().toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" текущая версия программы: ")
                        + version);

    bool refused = false;
    // The length includes the trailing slash added by withSlash; a folder whose text is longer
    // than Defaults::maxProgramDirLength (65) is refused. Both checks run before the return, so a
    // folder that fails both shows two messages.
    const int length = int(programDir_.size());
    if (length > Defaults::maxProgramDirLength) {
        view.hideMainWindow();
        log_->appendLogFile(ActivityLog::timeStamp(clock()) + QStringLiteral(" Слишком длинный путь (") + programDir_
                            + QStringLiteral(") ") + QString::number(length));
        view.showMessage(QStringLiteral("Слишком длинный путь для запуска программы.\r\n\r\n"
                                        "Переместите папку с программой немного ближе к корню диска!"));
        refused = true;
    }
    state.templatesDir = programDir_ + QStringLiteral("tpl/");
    if (!canWriteToFolder(programDir_)) {
        view.hideMainWindow();
        const QString text = QStringLiteral("Для работы программы необходимы права на запись в папку \"") + programDir_
            + QStringLiteral("\"");
        try {
            log_->appendLogFile(ActivityLog::timeStamp(clock()) + text);
        } catch (...) {
            // An unwritable folder usually cannot take the log line either.
        }
        view.showMessage(text);
        refused = true;
    }
    if (refused) {
        quitRequested_ = true;
        return false;
    }
    state.mailingActive = false;
    state.templatesRequested = false;

    // Only a non-empty entry is decrypted; an empty one stays empty.
    QString password = settings_->readSetting(QStringLiteral("GIRL"), QStringLiteral("password"));
    if (!password.isEmpty())
        password = fromAnsi(decryptPassword(toAnsi(password), keyPhrase(), ivPhrase()));
    view.setEdit1(settings_->readSetting(QStringLiteral("GIRL"), QStringLiteral("girlId")));
    view.setEdit2(password);
    // A missing entry leaves the view's selection as it is. Spaces are trimmed, so " 5" selects
    // index 5. A non-numeric entry throws VelarionError out of FormCreate after the id and
    // password are already shown.
    auto selectStored = [this](const QString &key, auto setter) {
        const QString value = settings_->readSetting(QStringLiteral("OTHER"), key);
        if (value.isEmpty())
            return;
        bool ok = false;
        const int index = value.trimmed().toInt(&ok);
        if (!ok)
            throw VelarionError(QStringLiteral("\"") + value + QStringLiteral("\" is not a valid integer value"));
        (view.*setter)(index);
    };
    selectStored(QStringLiteral("sendWithPhoto"), &View::setPhotoIndex);
    selectStored(QStringLiteral("ageFrom"), &View::setAgeFromIndex);
    selectStored(QStringLiteral("ageTo"), &View::setAgeToIndex);
    view.setWindowSize(423, 435);
    site_->setBaseUrl(siteBaseUrl());
    site_->setReadTimeout(Defaults::readTimeoutMs);
    // Kept in extraCaCertificates_ so that updateTlsConfiguration trusts the same CAs as the site
    // connection.
    if (!options_.caFile.isEmpty()) {
        extraCaCertificates_ = QSslCertificate::fromPath(options_.caFile);
        site_->addTrustedCertificates(extraCaCertificates_);
    }
    view.setTitle(QStringLiteral("Velarion ") + version);
    updateTimer.start();
    QDir().mkpath(programDir_ + QStringLiteral("tpl"));
    log_->deleteOldLogs();
    return true;
}

void Velarion::FormClose()
{
    // A second call does nothing, so settings are saved and the table is removed once.
    if (closed_)
        return;
    closed_ = true;
    const QString password = view.edit2();
    const QString stored = password.isEmpty() ? QString()
                                              : QString::fromLatin1(encryptPassword(toAnsi(password), keyPhrase(), ivPhrase()));
    settings_->writeSetting(QStringLiteral("GIRL"), QStringLiteral("girlId"), view.edit1());
    settings_->writeSetting(QStringLiteral("GIRL"), QStringLiteral("password"), stored);
    settings_->writeSetting(QStringLiteral("OTHER"), QStringLiteral("ageFrom"), QString::number(view.ageFromIndex()));
    settings_->writeSetting(QStringLiteral("OTHER"), QStringLiteral("ageTo"), QString::number(view.ageToIndex()));
    settings_->writeSetting(QStringLiteral("OTHER"), QStringLiteral("sendWithPhoto"), QString::number(view.photoIndex()));
    // Removes the template table of the profile now in edit1.
    store_->deleteTable(view.edit1());
}

QCoro::Task<> Velarion::closeMainWindow()
{
    // Clearing mailingActive asks the run to stop. The wait on runFinished returns after 5 s even
    // when the run has not ended, and the settings are then saved anyway.
    if (runInProgress_) {
        state.mailingActive = false;
        view.setButton1Caption(RefreshState{}.button1Caption());
        // Let the run end with its logout, but never hold the close for long.
        co_await qCoro(this, &Velarion::runFinished, 5s);
    }
    // A failure in FormClose is shown, but quitNow is still emitted.
    try {
        FormClose();
    } catch (const std::exception &e) {
        view.showError(QStringLiteral("quit"), errorMessage(e));
    }
    quitRequested_ = true;
    Q_EMIT quitNow();
}

// List index 0..81 maps to ages 18..99, so index 7 gives "25". With no selection (-1) or an
// out-of-range index the text is empty, and computeRefresh then finds no age.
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

// Start needs both ages with from <= to, templates requested, id and password filled, and at least
// one ticked template. For example, from index 20 (38) and to index 10 (28) set ageRangeInverted
// and keep Start disabled.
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
    // Get Templates stays enabled only until a retrieval has been asked for.
    s.getTplEnabled = !state.templatesRequested;
    return s;
}

void Velarion::RefreshObjTimerTimer()
{
    // Runs every second on RefreshObjTimer, so the buttons follow a change within about a second.
    view.applyRefresh(computeRefresh());
}

void Velarion::Edit1Change()
{
    // Each well-formed change restarts the 1 s timer. Typing several digits fetches one captcha, 1
    // s after the last change that leaves a well-formed id.
    if (isWellFormedProfileId(view.edit1()))
        getCaptchaTimer.start();
}

bool Velarion::Edit1KeyAccepts(QChar key, int caretPosition)
{
    // 'C' is accepted only at caret position 0. Digits, character 8 and characters 3, 22 and 24
    // pass anywhere, and every other key is refused.
    if (key == u'C')
        return caretPosition == 0;
    if ((key >= u'0' && key <= u'9') || key == QChar(8))
        return true;
    return key == QChar(3) || key == QChar(22) || key == QChar(24);
}

void Velarion::ComboBox1Change()
{
    // Each selection change is written at once, as well as at close.
    settings_->writeSetting(QStringLiteral("OTHER"), QStringLiteral("sendWithPhoto"), QString::number(view.photoIndex()));
}

void Velarion::ageFromChange()
{
    settings_->writeSetting(QStringLiteral("OTHER"), QStringLiteral("ageFrom"), QString::number(view.ageFromIndex()));
}

void Velarion::ageToChange()
{
    settings_->writeSetting(QStringLiteral("OTHER"), QStringLiteral("ageTo"), QString::number(view.ageToIndex()));
}

void Velarion::getCaptchaTimerTimer()
{
    // Stopping first makes the timer fire once per restart; the captcha task then runs detached
    // under fire.
    getCaptchaTimer.stop();
    fire(QStringLiteral("captcha"), getCaptcha(*this));
}

void Velarion::updateTimerTimer()
{
    updateTimer.stop();
    // The coroutine lambda captures nothing and takes the engine as a parameter, because the
    // lambda object itself ends with this statement while the task runs on.
    fire(QStringLiteral("update"), [](Velarion &app) -> QCoro::Task<> {
        co_await checkForUpdates(app, QStringLiteral("https"));
    }(*this));
}

QCoro::Task<> Velarion::getTplBtnClick()
{
    // A second click during a retrieval returns at once. The Done guard clears the flag and emits
    // retrievalFinished on every exit, including an exception from login or getTemplates.
    if (retrievalInProgress_)
        co_return;  // one retrieval at a time
    retrievalInProgress_ = true;
    struct Done {
        Velarion *app;
        ~Done()
        {
            app->retrievalInProgress_ = false;
            Q_EMIT app->retrievalFinished();
        }
    } done{this};
    view.setGetTplEnabled(false);
    state.templatesRequested = true;
    state.selectedTemplateCount = 0;
    co_await login(*this);
    // Templates are fetched only when login has set state.loggedIn.
    if (state.loggedIn)
        co_await getTemplates(*this);
}

std::optional<QCoro::Task<>> Velarion::Edit3KeyPress(QChar key)
{
    if (key == QChar(13))
        return getTplBtnClick();
    return std::nullopt;
}

QCoro::Task<> Velarion::Button1Click()
{
    // Works as a toggle: while mailing, a click only clears mailingActive and leaves the running
    // task to notice it and end.
    if (state.mailingActive) {
        state.mailingActive = false;
        view.setButton1Caption(QStringLiteral("Начать рассылку"));
        co_return;
    }
    // A click after a stop, while the old run is still logging out, is ignored until runFinished.
    if (runInProgress_)
        co_return;  // the previous run is still ending
    co_await startRun();
}

QCoro::Task<> Velarion::startRun()
{
    // The id and encrypted password are saved before each run, and the counters and quota flags
    // are reset.
    const QString password = view.edit2();
    const QString stored = password.isEmpty() ? QString()
                                              : QString::fromLatin1(encryptPassword(toAnsi(password), keyPhrase(), ivPhrase()));
    settings_->writeSetting(QStringLiteral("GIRL"), QStringLiteral("girlId"), view.edit1());
    settings_->writeSetting(QStringLiteral("GIRL"), QStringLiteral("password"), stored);
    state.mailingActive = true;
    state.runHalted = false;
    view.setButton1Caption(QStringLiteral("Остановить"));
    state.sentCount = 0;
    state.notSentCount = 0;
    state.quotaAReached = false;
    state.quotaBReached = false;
    state.repeatLastTemplate = false;
    // Without a login it returns after these resets, and no run starts.
    if (!state.loggedIn)
        co_return;
    setRunInProgress(true);
    // Clears runInProgress_ and emits runFinished even when runMailing throws.
    struct Done {
        Velarion *app;
        ~Done() { app->setRunInProgress(false); }
    } done{this};
    co_await runMailing(*this);
}

void Velarion::setRunInProgress(bool on)
{
    runInProgress_ = on;
    // closeMainWindow waits for this signal.
    if (!on)
        Q_EMIT runFinished();
}

void Velarion::CheckListBox1ClickCheck()
{
    const int line = view.currentTemplateLine();
    // The store returns the new number of ticked lines, which computeRefresh needs above zero to
    // enable Start.
    state.selectedTemplateCount = store_->setTicked(view.edit1(), line, view.templateLineTicked(line));
}

void Velarion::fire(const QString &source, QCoro::Task<> task)
{
    // The guarded task runs on by itself; it reports its own failure.
    guarded(source, std::move(task));
}

// Source and task are taken by value, so they live in the coroutine frame after fire returns. A
// std::exception is shown through errorMessage; anything else is shown as "unknown error".
QCoro::Task<> Velarion::guarded(QString source, QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        view.showError(source, errorMessage(e));
    } catch (...) {
        view.showError(source, QStringLiteral("unknown error"));
    }
}

QCoro::Task<> Velarion::restartProgram()
{
    // The new process starts only after closeMainWindow has saved the settings, so it reads them.
    // Its arguments drop the program name, and it is detached from this one.
    co_await closeMainWindow();
    // The new copy gets our own options, so it talks to the same site and folder.
    QProcess::startDetached(exePath_, QCoreApplication::arguments().mid(1));
}
