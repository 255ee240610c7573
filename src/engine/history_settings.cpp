// Where the history goes besides the local file, and which machine its rows come from.

#include "velarion.h"

#include "history/agency_history.h"
#include "history/server_failure.h"
#include "site/off_thread.h"
#include "storage/cipher.h"
#include "storage/settings.h"

#include <QSysInfo>
#include <QUuid>

QString Velarion::machineId()
{
    const SettingKey &key = settingKey(Setting::machineId);
    QString id;
    try {
        // Read as the keys created with the file are: a missing file is first made with every default.
        id = settings_->readSetting(key.section, key.key);
        if (!id.isEmpty())
            return id;
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        settings_->write(Setting::machineId, id);
    } catch (const VelarionError &) {
        // A folder whose settings cannot be written (which start-up tells of) names its rows for
        // this start only.
        if (id.isEmpty())
            id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    return id;
}

QString Velarion::machineName() const
{
    const QString name = settings_->read(Setting::machineName).trimmed();
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

HistoryServerAddress Velarion::historyServer()
{
    if (!options_.historyServer.isEmpty())
        return parseHistoryServerUri(options_.historyServer);  // checked when the command line was read
    return savedHistoryServer();
}

HistoryServerAddress Velarion::savedHistoryServer()
{
    HistoryServerAddress address;
    address.host = settings_->read(Setting::historyHost);
    if (address.host.isEmpty())
        return {};
    address.port = wholeNumberOf(Setting::historyPort, settings_->read(Setting::historyPort))
                       .value_or(settingKey(Setting::historyPort).defaultValue.toInt());
    address.database = settings_->read(Setting::historyDatabase);
    address.user = settings_->read(Setting::historyUser);
    readHistoryPassword(address);
    address.sslMode = settings_->read(Setting::historySslMode).trimmed();
    address.caFile = settings_->read(Setting::historyCaFile);
    return address;
}

// The server's password is read and written here only: enciphered in the settings, or in the
// system's keyring once one took it.
void Velarion::readHistoryPassword(HistoryServerAddress &address)
{
    const QString stored = settings_->read(Setting::historyPassword);
    if (!stored.isEmpty())
        address.password = QString::fromUtf8(cipher_->decrypt(stored));
    else if (settings_->read(Setting::historyPasswordInKeyring) == u'1')
        takeServerPasswordFromKeyring(address);
}

void Velarion::writeHistoryPassword(const HistoryServerAddress &address)
{
    const QString enciphered = address.password.isEmpty() ? QString() : cipher_->encrypt(address.password.toUtf8());
    settings_->write(Setting::historyPassword, enciphered);
    keepServerPasswordInKeyring(address, enciphered);
}

void Velarion::storeHistoryServer(const HistoryServerAddress &address)
{
    const auto store = [this](Setting id, const QString &value) { settings_->write(id, value); };
    store(Setting::historyHost, address.host);
    store(Setting::historyPort, address.isSet() ? QString::number(address.port) : QString());
    store(Setting::historyDatabase, address.database);
    store(Setting::historyUser, address.user);
    writeHistoryPassword(address);
    store(Setting::historySslMode, address.sslMode);
    store(Setting::historyCaFile, address.caFile);
}

void Velarion::storeMachineName(const QString &name)
{
    settings_->write(Setting::machineName, name.trimmed());
}

QCoro::Task<ServerCheck> Velarion::checkHistoryServer(HistoryServerAddress address)
{
    std::function<ServerCheck()> check = [address] { return ::checkHistoryServer(address); };
    const ServerCheck answer = co_await offThread<ServerCheck>(this, std::move(check));
    if (!answer.connected())
        writeLog(QStringLiteral("проверка сервера агентства %1: %2").arg(address.displayText(), answer.serverReason), 1);
    co_return answer;
}

History::MakeBackend Velarion::historyBackend()
{
    const QString file = programDir_ + QStringLiteral("history.db");
    const HistoryServerAddress server = historyServer();
    historyServerInUse_ = server.isSet();
    if (!options_.historyServer.isEmpty() && !server.password.isEmpty())
        logFn()(QStringLiteral("Пароль сервера истории указан в командной строке (--history-server): его видят другие "
                               "пользователи этого компьютера. Сохраните сервер в программе (Сервер агентства… или "
                               "команда history-server set) либо дайте пароль через PGPASSWORD или файл паролей PostgreSQL."),
                1);
    // The ID is made only for a server: a copy that sets none writes nothing new to its settings.
    // Rows written without one go to a later server as the machine's that sends them.
    const MachineIdentity known{server.isSet() ? machineId() : settings_->read(Setting::machineId),
                                settings_->read(Setting::machineHost), settings_->read(Setting::machineHistoryFile),
                                machineName()};
    const QString host = QSysInfo::machineHostName();
    HistoryServerStatus *status = historyServerStatus_;
    return [file, server, known, host, status](LogFn log) {
        // The server's pause between tries is timed on its own thread, where only real time runs.
        return makeHistoryBackend(file, server, known, host, std::move(log), status, realTime());
    };
}

void Velarion::keepMachineIdentity(const QString &machine, const QString &host, const QString &historyFile)
{
    const auto store = [this](Setting id, const QString &value) { settings_->write(id, value); };
    try {
        store(Setting::machineId, machine);
        store(Setting::machineHost, host);
        store(Setting::machineHistoryFile, historyFile);
    } catch (const VelarionError &e) {
        // Rows still name the machine chosen; the next start decides again.
        logFn()(QStringLiteral("ID машины не записан в настройки: ") + e.message(), 1);
    }
}

void Velarion::watchHistoryServer()
{
    historyServerStatus_ = new HistoryServerStatus(this);
    connect(historyServerStatus_, &HistoryServerStatus::away, this, [this](const QString &reason) {
        Q_EMIT notice(serverAwayNotice(reason, runsGoing() > 0));
    });
    connect(historyServerStatus_, &HistoryServerStatus::machineChosen, this, &Velarion::keepMachineIdentity);
    connect(historyServerStatus_, &HistoryServerStatus::back, this, [this] {
        Q_EMIT notice(QStringLiteral("Сервер общей истории снова на связи: записи отправлены"));
    });
}
