/*
 * Edits the agency history server address and this machine's name. The constructor builds the form
 * and calls load, which fills it from app's saved address and settings. typedAddress reads the
 * form back, giving an empty address when the host is blank, and missingField names the first
 * required field left out once a host is given. save stores both through app and reports the
 * outcome in answer. startCheck runs check as a task in tasks_; the task awaits app's server check
 * and, if the window still lives, shows the result through showCheck, which emits checked.
 */
#include "history_server_dialog.h"

#include "core/errors.h"
#include "engine/velarion.h"
#include "history/history_server_address.h"
#include "history/server_failure.h"
#include "storage/settings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSysInfo>
#include <QVBoxLayout>

namespace {

// The combo's first item carries empty data, so an empty saved mode selects it and typedAddress
// then gives an empty sslMode.
const QString defaultMode = QStringLiteral("по умолчанию");

QLineEdit *makeEdit(const char *name)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    return edit;
}

} // namespace

HistoryServerDialog::HistoryServerDialog(QWidget *parent, Velarion &a) : QDialog(parent), app(a), tasks_(a.timeSource())
{
    setObjectName(QStringLiteral("HistoryServerDlg"));
    setWindowTitle(QStringLiteral("Сервер агентства"));

    hostEdit = makeEdit("host");
    hostEdit->setPlaceholderText(QStringLiteral("пусто — без сервера, история только в этой программе"));
    portEdit = new QSpinBox;
    portEdit->setObjectName(QStringLiteral("port"));
    // setValue clamps to this range, so a saved port of 0 shows as 1 and would be saved back as 1.
    portEdit->setRange(1, 65535);
    databaseEdit = makeEdit("database");
    userEdit = makeEdit("user");
    passwordEdit = makeEdit("password");
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setPlaceholderText(QStringLiteral("пусто — из PGPASSWORD или файла паролей PostgreSQL"));
    sslModeCombo = new QComboBox;
    sslModeCombo->setObjectName(QStringLiteral("sslmode"));
    sslModeCombo->addItem(defaultMode, QString());
    for (const QString &mode : sslModes())
        sslModeCombo->addItem(mode, mode);
    sslModeCombo->setToolTip(QStringLiteral("По умолчанию: для другого компьютера verify-full с файлом CA, иначе require"));
    caFileEdit = makeEdit("caFile");
    auto *chooseButton = new QPushButton(QStringLiteral("Выбрать…"));
    chooseButton->setObjectName(QStringLiteral("chooseCaFile"));
    auto *caRow = new QHBoxLayout;
    caRow->addWidget(caFileEdit, 1);
    caRow->addWidget(chooseButton);
    machineNameEdit = makeEdit("machineName");
    // This is only a placeholder: save stores the text as typed, an empty text included.
    machineNameEdit->setPlaceholderText(QSysInfo::machineHostName());

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Сервер:"), hostEdit);
    form->addRow(QStringLiteral("Порт:"), portEdit);
    form->addRow(QStringLiteral("База данных:"), databaseEdit);
    form->addRow(QStringLiteral("Пользователь:"), userEdit);
    form->addRow(QStringLiteral("Пароль:"), passwordEdit);
    form->addRow(QStringLiteral("Режим TLS:"), sslModeCombo);
    form->addRow(QStringLiteral("Файл CA:"), caRow);
    form->addRow(QStringLiteral("Имя этой машины:"), machineNameEdit);

    auto *note = new QLabel(QStringLiteral("Новый сервер используется со следующего запуска программы."));
    note->setObjectName(QStringLiteral("note"));
    answer = new QLabel;
    answer->setObjectName(QStringLiteral("answer"));
    answer->setWordWrap(true);
    // Plain text, so server and error messages are never read as markup.
    answer->setTextFormat(Qt::PlainText);
    memo = new QPlainTextEdit;
    memo->setObjectName(QStringLiteral("memo"));
    memo->setReadOnly(true);
    memo->setMaximumHeight(90);
    memo->setPlaceholderText(QStringLiteral("Ответ сервера"));

    checkButton = new QPushButton(QStringLiteral("Проверить соединение"));
    checkButton->setObjectName(QStringLiteral("checkButton"));
    saveButton = new QPushButton(QStringLiteral("Сохранить"));
    saveButton->setObjectName(QStringLiteral("saveButton"));
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(checkButton, QDialogButtonBox::ActionRole);
    buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    // ApplyRole does not close the dialog; the button runs save through its own connection.
    buttons->addButton(saveButton, QDialogButtonBox::ApplyRole);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(answer);
    layout->addWidget(memo);
    layout->addWidget(buttons);
    resize(560, sizeHint().height());

    connect(chooseButton, &QPushButton::clicked, this, &HistoryServerDialog::chooseCaFile);
    connect(checkButton, &QPushButton::clicked, this, &HistoryServerDialog::startCheck);
    connect(saveButton, &QPushButton::clicked, this, &HistoryServerDialog::save);
    // The Закрыть button reaches reject through this connection.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Called last, once every field and the combo's items exist.
    load();
}

void HistoryServerDialog::load()
{
    const HistoryServerAddress saved = app.savedHistoryServer();
    hostEdit->setText(saved.host);
    portEdit->setValue(saved.port);
    databaseEdit->setText(saved.database);
    userEdit->setText(saved.user);
    passwordEdit->setText(saved.password);
    const int mode = sslModeCombo->findData(saved.sslMode);
    // findData gives -1 for a mode not in the list, and that falls back to the default item.
    sslModeCombo->setCurrentIndex(mode < 0 ? 0 : mode);
    caFileEdit->setText(saved.caFile);
    machineNameEdit->setText(app.settings().read(Setting::machineName));
}

HistoryServerAddress HistoryServerDialog::typedAddress() const
{
    HistoryServerAddress address;
    address.host = hostEdit->text().trimmed();
    // With a blank host the result is a default address, and the other fields are not read at all.
    if (address.host.isEmpty())
        return {};
    address.port = portEdit->value();
    address.database = databaseEdit->text().trimmed();
    address.user = userEdit->text().trimmed();
    // The password is the only field kept untrimmed.
    address.password = passwordEdit->text();
    address.sslMode = sslModeCombo->currentData().toString();
    address.caFile = caFileEdit->text().trimmed();
    return address;
}

QString HistoryServerDialog::missingField() const
{
    // Without a host nothing is required, so saving then means no server.
    if (hostEdit->text().trimmed().isEmpty())
        return QString();
    if (databaseEdit->text().trimmed().isEmpty())
        return QStringLiteral("Укажите базу данных.");
    if (userEdit->text().trimmed().isEmpty())
        return QStringLiteral("Укажите пользователя.");
    if (caFileEdit->text().contains(u';'))
        return QStringLiteral("Путь к файлу CA не может содержать «;».");
    return QString();
}

void HistoryServerDialog::chooseCaFile()
{
    // Opened, not executed: the window thread goes on while the operator chooses.
    auto *chooser = new QFileDialog(this, QStringLiteral("Сертификат центра (CA)"), caFileEdit->text(),
                                    QStringLiteral("Сертификаты (*.crt *.pem *.cer);;Все файлы (*)"));
    // Freed when closed; cancelling leaves the field as it was, since only fileSelected writes to
    // it.
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFile);
    connect(chooser, &QFileDialog::fileSelected, caFileEdit, &QLineEdit::setText);
    chooser->open();
}

bool HistoryServerDialog::save()
{
    // The old server reply is cleared first, so it does not stand beside a new message.
    memo->clear();
    if (const QString missing = missingField(); !missing.isEmpty()) {
        answer->setText(missing);
        return false;
    }
    const HistoryServerAddress address = typedAddress();
    try {
        // If the address cannot be stored, the machine name is not stored either.
        app.storeHistoryServer(address);
        app.storeMachineName(machineNameEdit->text());
    } catch (const VelarionError &e) {
        answer->setText(QStringLiteral("Настройки не сохранены: ") + e.message());
        return false;
    }
    answer->setText(address.isSet() ? QStringLiteral("Сохранено. Сервер используется со следующего запуска программы.")
                                    : QStringLiteral("Сохранено: без сервера агентства со следующего запуска программы."));
    return true;
}

void HistoryServerDialog::startCheck()
{
    memo->clear();
    // When missingField is empty but typedAddress is not set, the operator is asked for the
    // server.
    if (const QString missing = missingField(); !missing.isEmpty() || !typedAddress().isSet()) {
        answer->setText(missing.isEmpty() ? QStringLiteral("Укажите сервер.") : missing);
        return;
    }
    const HistoryServerAddress address = typedAddress();
    // The button stays disabled until showCheck turns it back on, so this button runs one check at
    // a time.
    checkButton->setEnabled(false);
    answer->setText(QStringLiteral("Проверка соединения…"));
    // The address is captured by value, because the form may change while the check runs.
    tasks_.start(QStringLiteral("check"), [this, address](WindowLife life) { return check(life, address); });
}

QCoro::Task<> HistoryServerDialog::check(WindowLife life, HistoryServerAddress address)
{
    // address is a by-value parameter, so the coroutine owns it across the await.
    const ServerCheck answered = co_await app.checkHistoryServer(std::move(address));
    // The dialog may be closed and deleted during the await, so its widgets are touched only after
    // this test.
    if (life.windowGone())
        co_return;
    showCheck(answered);
}

void HistoryServerDialog::showCheck(const ServerCheck &check)
{
    checkButton->setEnabled(true);
    answer->setText(check.text());
    // answer shows check.text(), and the memo shows the server's own reason, trimmed.
    memo->setPlainText(check.serverReason.trimmed());
    Q_EMIT checked();
}

HistoryServerDialog *openHistoryServerDialog(QWidget *parent, Velarion &app)
{
    // Deleted on close and opened window-modal without blocking; the returned pointer is valid
    // only until the operator closes the dialog.
    auto *dialog = new HistoryServerDialog(parent, app);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}
