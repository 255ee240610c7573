/*
 * Builds the pace-and-selection dialog of one profile, loads its values from the session, and
 * writes them back on OK through save, which accepts the dialog only when every write succeeded.
 * The profile's own block list is edited in blockedList and written only on save, while the
 * agency's list is read and changed on the agency's server by coroutines started on tasks_ under
 * the one name "agency-list". Each of these coroutines checks its WindowLife after every await
 * before touching a widget. The schedule text is parsed by typedWindow, which both the live note
 * and save call.
 */
#include "pace_dialog.h"

#include "core/errors.h"
#include "core/failure_reason.h"
#include "core/plural.h"
#include "engine/profile_session.h"
#include "storage/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// A spin box over a whole-number setting, named after its key.
QSpinBox *numberBox(Setting key)
{
    // The box's range is the setting's own min and max, so it cannot hold a value outside them;
    // its object name is the setting's key.
    const SettingKey &k = settingKey(key);
    auto *box = new QSpinBox;
    box->setObjectName(k.key);
    box->setRange(k.min, k.max);
    return box;
}

// Shared by the schedule field's placeholder and the note's example, so both show the same text.
const QString windowExample = QStringLiteral("Пн-Пт 10:00-14:00 16:00-20:00");

QSpinBox *secondsBox(Setting key)
{
    QSpinBox *box = numberBox(key);
    box->setSuffix(QStringLiteral(" сек."));
    return box;
}

} // namespace

PaceDialog::PaceDialog(QWidget *parent, ProfileSession &s, TimeSource &time) : QDialog(parent), session(s), tasks_(time)
{
    setObjectName(QStringLiteral("PaceFrm"));
    setWindowTitle(QStringLiteral("Темп и выбор мужчин — ") + session.profileId());
    paceMin = secondsBox(Setting::paceMin);
    paceMax = secondsBox(Setting::paceMax);
    passPause = secondsBox(Setting::passPause);
    dailyCapOn = new QCheckBox(QStringLiteral("не больше"));
    dailyCapOn->setObjectName(QStringLiteral("dailyCapOn"));
    dailyCap = numberBox(Setting::dailyCap);
    // Keeps the unit suffix in the right plural form as the number changes.
    connect(dailyCap, &QSpinBox::valueChanged, this, &PaceDialog::showCapUnit);
    skipAnswered = new QCheckBox(QStringLiteral("Пропускать мужчин, уже получивших сегодня окончательный ответ"));
    skipAnswered->setObjectName(QStringLiteral("skipAnswered"));
    skipAgencyWritten = new QCheckBox(
        QStringLiteral("Пропускать мужчин, которым агентство уже писало сегодня или у которых дневной лимит писем"));
    skipAgencyWritten->setObjectName(QStringLiteral("skipAgencyWritten"));
    windowOn = new QCheckBox;
    windowOn->setObjectName(QStringLiteral("windowOn"));
    windowText = new QLineEdit;
    windowText->setObjectName(QStringLiteral("windowText"));
    windowText->setPlaceholderText(windowExample);
    windowNote = new QLabel;
    windowNote->setObjectName(QStringLiteral("windowNote"));
    windowNote->setWordWrap(true);
    blockedList = new QListWidget;
    blockedList->setObjectName(QStringLiteral("blockedList"));
    blockedList->setUniformItemSizes(true);  // a list of many thousand men lays out at once
    manIdEdit = new QLineEdit;
    manIdEdit->setObjectName(QStringLiteral("manIdEdit"));
    manIdEdit->setPlaceholderText(QStringLiteral("ID мужчины или список через запятую"));
    blockNotice = new QLabel;
    blockNotice->setObjectName(QStringLiteral("blockNotice"));
    blockNotice->setWordWrap(true);
    blockNotice->setTextFormat(Qt::PlainText);
    blockNotice->hide();
    blockScope = new QComboBox;
    blockScope->setObjectName(QStringLiteral("blockScope"));
    // Index 0 blocks for this profile, index 1 for the whole agency; addBlocked tests for index 1.
    blockScope->addItems({QStringLiteral("этой анкете"), QStringLiteral("всему агентству")});
    auto *addButton = new QPushButton(QStringLiteral("Добавить"));
    auto *removeButton = new QPushButton(QStringLiteral("Убрать"));

    auto *pace = new QHBoxLayout;
    pace->addWidget(new QLabel(QStringLiteral("от")));
    pace->addWidget(paceMin);
    pace->addWidget(new QLabel(QStringLiteral("до")));
    pace->addWidget(paceMax);
    pace->addStretch(1);
    auto *cap = new QHBoxLayout;
    cap->addWidget(dailyCapOn);
    cap->addWidget(dailyCap);
    cap->addStretch(1);
    auto *window = new QHBoxLayout;
    window->addWidget(windowOn);
    window->addWidget(windowText, 1);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Пауза между письмами:"), pace);
    form->addRow(QStringLiteral("Пауза перед новым поиском,\nесли проход ничего не отправил:"), passPause);
    form->addRow(QStringLiteral("Дневной лимит анкеты:"), cap);
    form->addRow(QStringLiteral("Рассылка по расписанию:"), window);
    form->addRow(QString(), windowNote);
    auto *blockRow = new QHBoxLayout;
    blockRow->addWidget(manIdEdit);
    blockRow->addWidget(blockScope);
    blockRow->addWidget(addButton);
    blockRow->addWidget(removeButton);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(skipAnswered);
    layout->addWidget(skipAgencyWritten);
    layout->addWidget(new QLabel(QStringLiteral("Чёрный список (этим мужчинам анкета не пишет):")));
    layout->addWidget(blockedList);
    layout->addLayout(blockRow);
    layout->addWidget(blockNotice);
    // Creates agencyList, agencyNotice and removeAgencyButton, which the next lines add to the
    // layout, so it must run before them; it may also disable blockScope, which exists by now.
    buildAgencyList();
    layout->addWidget(new QLabel(QStringLiteral("Чёрный список агентства (этим мужчинам не пишет ни одна анкета агентства; "
                                                "добавленные и убранные сразу записываются на сервер агентства):")));
    layout->addWidget(agencyList);
    auto *agencyRow = new QHBoxLayout;
    agencyRow->addWidget(agencyNotice, 1);
    agencyRow->addWidget(removeAgencyButton);
    layout->addLayout(agencyRow);
    layout->addWidget(buttons);

    connect(dailyCapOn, &QCheckBox::toggled, dailyCap, &QSpinBox::setEnabled);
    connect(windowOn, &QCheckBox::toggled, windowText, &QLineEdit::setEnabled);
    connect(windowOn, &QCheckBox::toggled, this, &PaceDialog::showWindowNote);
    connect(windowText, &QLineEdit::textChanged, this, &PaceDialog::showWindowNote);
    connect(addButton, &QPushButton::clicked, this, &PaceDialog::addBlocked);
    connect(manIdEdit, &QLineEdit::returnPressed, this, &PaceDialog::addBlocked);
    connect(removeButton, &QPushButton::clicked, this, &PaceDialog::removeBlocked);
    // OK closes the dialog only when save succeeded; otherwise the dialog stays open under the
    // warning box save opened.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (save())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Runs after the connections; load still sets the enabled states and the note itself, since
    // setChecked emits toggled only when the state actually changes.
    load();
}

void PaceDialog::load()
{
    ProfileSettings &settings = session.settings();
    const Pace pace = settings.pace();
    paceMin->setValue(pace.pauseMinSeconds);
    paceMax->setValue(pace.pauseMaxSeconds);
    passPause->setValue(pace.passPauseSeconds);
    skipAnswered->setChecked(pace.skipAnswered);
    skipAgencyWritten->setChecked(pace.skipAgencyWritten);
    const std::optional<int> cap = settings.dailyCap();
    dailyCapOn->setChecked(cap.has_value());
    dailyCap->setEnabled(cap.has_value());
    // With no cap set, the disabled box shows 300 as a starting value.
    dailyCap->setValue(cap.value_or(300));
    showCapUnit();
    blockedList->addItems(settings.blockedMen().ids);
    // The schedule check and text come from the session's current window, written back to text,
    // not from the settings.
    windowOn->setChecked(!session.dailyWindow().isOff());
    windowText->setEnabled(windowOn->isChecked());
    windowText->setText(dailyWindowText(session.dailyWindow()));
    showWindowNote();
}

void PaceDialog::showCapUnit()
{
    // The noun's form follows the count, and the suffix is rebuilt on each change of the value.
    dailyCap->setSuffix(u' ' + pluralForm(dailyCap->value(), Noun::letters) + QStringLiteral(" в день"));
}

DailyWindow PaceDialog::typedWindow() const
{
    // Unchecked: a default window, without parsing the text at all.
    if (!windowOn->isChecked())
        return {};
    const DailyWindow window = parseDailyWindow(windowText->text());
    // A ticked box whose text names no window is an error, so a ticked box is never saved as no
    // schedule.
    if (window.isOff())
        throw VelarionError(QStringLiteral("расписание не вписано: впишите дни и время или снимите отметку"));
    return window;
}

void PaceDialog::showWindowNote()
{
    QString note = QStringLiteral("Дни и до трёх промежутков в день, например: ") + windowExample;
    bool wrong = false;
    // typedWindow throws for text it cannot use; the catch turns that into a red note only when
    // something is typed.
    try {
        if (typedWindow().crossesMidnight())
            note = QStringLiteral("Промежуток через полночь кончается на следующий день.");
    } catch (const VelarionError &e) {
        wrong = !windowText->text().trimmed().isEmpty();  // an empty one is still being typed
        if (wrong)
            note = QStringLiteral("Неверно: ") + e.message();
    }
    windowNote->setText(note);
    // An empty style sheet returns the label to its default colour once the text is right again.
    windowNote->setStyleSheet(wrong ? QStringLiteral("color: #b00000") : QString());
}

// Takes every ID typed or pasted at once, whatever separates them (commas, spaces, lines); the
// ones that are no man's ID stay in the field, named, for the operator to mend.
void PaceDialog::addBlocked()
{
    // Any run of whitespace, commas or semicolons becomes one comma, so "M1, M2" and a line break
    // then "M3" reach parseBlockList as "M1,M2,M3".
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    const IdList typed = ProfileSettings::parseBlockList(manIdEdit->text().replace(separators, QStringLiteral(",")));
    // The field keeps only the refused entries: accepted IDs leave it, bad ones stay to be mended.
    manIdEdit->setText(typed.refused.join(QStringLiteral(", ")));
    blockNotice->setText(refusedIdsText(typed.refused));
    blockNotice->setVisible(!typed.refused.isEmpty());
    // Agency scope: the IDs go to the server and never into blockedList.
    if (blockScope->currentIndex() == 1) {
        blockForAgency(typed.ids);
        return;
    }
    int added = 0;
    for (const QString &id : typed.ids) {
        // An ID already in the list is not added a second time.
        if (blockedList->findItems(id, Qt::MatchExactly).isEmpty()) {
            blockedList->addItem(id);
            ++added;
        }
    }
    // Scrolls only when something new went in, so the added IDs at the end come into view.
    if (added > 0)
        blockedList->scrollToBottom();
}

QString PaceDialog::refusedIdsText(const QStringList &refused)
{
    if (refused.isEmpty())
        return {};
    // At most five entries are named; for example eight refused give five quoted entries and " и
    // ещё 3".
    constexpr qsizetype named = 5;
    QStringList quoted;
    for (const QString &entry : refused.first(std::min(named, refused.size())))
        quoted << u'"' + (entry.size() > 40 ? entry.first(40) + QStringLiteral("…") : entry) + u'"';
    // The singular lead is used for one refused entry, the plural for more.
    QString text = (refused.size() == 1 ? QStringLiteral("Не добавлено, это не ID мужчины: ")
                                        : QStringLiteral("Не добавлены, это не ID мужчин: "))
        + quoted.join(QStringLiteral(", "));
    if (refused.size() > named)
        text += QStringLiteral(" и ещё %1").arg(refused.size() - named);
    return text + QStringLiteral(". ID мужчины — латинские буквы, цифры, «_» и «-».");
}

void PaceDialog::removeBlocked()
{
    // Deleting the item takes it out of the list widget; with no current item the pointer is null
    // and nothing happens. The removal reaches the settings only on save.
    delete blockedList->currentItem();
}

bool PaceDialog::save()
{
    bool anyWritten = false;  // what the operator is told must be true of the file
    try {
        const DailyWindow window = typedWindow();  // a wrong text leaves every setting as it was
        // Bounds entered the wrong way round are swapped; for example 40 and 15 are saved as 15
        // and 40.
        const int low = std::min(paceMin->value(), paceMax->value());
        const int high = std::max(paceMin->value(), paceMax->value());
        ProfileSettings &settings = session.settings();
        settings.writeNumber(Setting::paceMin, low);
        // Set only after the first write returned: a failure in that write reports nothing saved,
        // a failure in any later one reports a partial save.
        anyWritten = true;
        settings.writeNumber(Setting::paceMax, high);
        settings.writeNumber(Setting::passPause, passPause->value());
        settings.setDailyCap(dailyCapOn->isChecked() ? std::optional<int>(dailyCap->value()) : std::nullopt);
        settings.writeFlag(Setting::skipAnswered, skipAnswered->isChecked());
        settings.writeFlag(Setting::skipAgencyWritten, skipAgencyWritten->isChecked());
        // The schedule and the block list go through the session rather than the settings object.
        session.setDailyWindow(window);
        QStringList wanted;
        wanted.reserve(blockedList->count());
        for (int i = 0; i < blockedList->count(); ++i)
            wanted << blockedList->item(i)->text();
        // Every item's text, in list order, is the block list written.
        session.setBlockedMen(wanted);
    } catch (const VelarionError &e) {
        const QString lead = anyWritten ? QStringLiteral("Настройки сохранены не все: ")
                                        : QStringLiteral("Настройки не сохранены: ");
        lastSaveText_ = lead + failureReason(e);
        // A non-modal box that deletes itself on close; save returns false at once without waiting
        // for it.
        auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), lastSaveText_, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("saveFailedBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return false;
    }
    const QString id = session.profileId();
    // A profile without an ID gets the text that names no profile.
    lastSaveText_ = id.isEmpty() ? QStringLiteral("Темп и выбор мужчин: сохранено.")
                                 : QStringLiteral("Темп и выбор мужчин анкеты %1: сохранено.").arg(id);
    // Emitted only when every write went through.
    Q_EMIT saved(lastSaveText_);
    return true;
}

void PaceDialog::buildAgencyList()
{
    agencyList = new QListWidget;
    agencyList->setObjectName(QStringLiteral("agencyList"));
    agencyList->setUniformItemSizes(true);
    agencyNotice = new QLabel;
    agencyNotice->setObjectName(QStringLiteral("agencyNotice"));
    agencyNotice->setWordWrap(true);
    agencyNotice->setTextFormat(Qt::PlainText);
    removeAgencyButton = new QPushButton(QStringLiteral("Убрать из списка агентства"));
    removeAgencyButton->setObjectName(QStringLiteral("removeAgencyButton"));
    // Removes the current agency item by the man's ID kept in UserRole, not by the shown text with
    // its origin.
    connect(removeAgencyButton, &QPushButton::clicked, this, [this] {
        if (const QListWidgetItem *item = agencyList->currentItem()) {
            const QString man = item->data(Qt::UserRole).toString();
            // Started under the same task name as the reading and the adding.
            tasks_.start(QStringLiteral("agency-list"), [this, man](WindowLife life) {
                return changeAgencyBlocks({man}, false, life);
            });
        }
    });
    // Without an agency server, the agency part is disabled and nothing is read; blockScope stays
    // on index 0, so "Добавить" blocks for this profile only.
    if (!session.agencyServerSet()) {
        agencyNotice->setText(QStringLiteral("Сервер агентства не задан: чёрного списка агентства нет, мужчин можно "
                                             "заблокировать только для этой анкеты."));
        blockScope->setEnabled(false);
        agencyList->setEnabled(false);
        removeAgencyButton->setEnabled(false);
        return;
    }
    agencyNotice->setText(QStringLiteral("Читается с сервера агентства…"));
    // The agency's list is read as soon as the dialog is built.
    tasks_.start(QStringLiteral("agency-list"), [this](WindowLife life) { return readAgencyBlocks(life); });
}

void PaceDialog::showAgencyBlocks()
{
    // The list is rebuilt from the session's copy each time: the shown text is the ID with its
    // origin, the ID alone is kept in UserRole.
    agencyList->clear();
    for (const AgencyBlock &block : session.agencyBlocks()) {
        auto *item = new QListWidgetItem(block.man + QStringLiteral(" — ") + agencyBlockOrigin(block), agencyList);
        item->setData(Qt::UserRole, block.man);
    }
}

QCoro::Task<> PaceDialog::readAgencyBlocks(WindowLife life)
{
    const AgencyBlocksReading reading = co_await session.readAgencyBlocks();
    // The dialog may have closed during the await; then no widget is touched.
    if (life.windowGone())
        co_return;
    showAgencyBlocks();
    // Read from the server: a short notice. Otherwise the list shown is a saved copy, named with
    // its time when copySaved is valid.
    if (reading.fromServer) {
        agencyNotice->setText(QStringLiteral("Прочитано с сервера агентства."));
        co_return;
    }
    agencyNotice->setText(QStringLiteral("Сервер агентства недоступен: показана копия списка")
                          + (reading.copySaved.isValid()
                                 ? QStringLiteral(" от ") + agencyListTime(reading.copySaved)
                                 : QString())
                          + QStringLiteral(", её и соблюдает рассылка. Менять список можно, когда сервер на связи."));
}

void PaceDialog::blockForAgency(const QStringList &manIds)
{
    if (manIds.isEmpty())
        return;
    // When start refuses the task (the notice tells of an earlier change still unanswered), the
    // IDs go back into the field ahead of whatever it holds now; for example refused "X1" and IDs
    // M1, M2 leave "M1, M2, X1".
    if (!tasks_.start(QStringLiteral("agency-list"),
                      [this, manIds](WindowLife life) { return changeAgencyBlocks(manIds, true, life); })) {
        manIdEdit->setText(manIds.join(QStringLiteral(", ")) + (manIdEdit->text().isEmpty() ? QString() : QStringLiteral(", ") + manIdEdit->text()));
        agencyNotice->setText(QStringLiteral("Сервер агентства ещё не ответил на прошлое изменение: добавьте снова чуть позже."));
    }
}

// Man by man, so that a failure names the men it left out; they go back into the field.
QCoro::Task<> PaceDialog::changeAgencyBlocks(QStringList manIds, bool blocked, WindowLife life)
{
    agencyNotice->setText(QStringLiteral("Записывается на сервер агентства…"));
    // One server call per man, in order, with the list redrawn after each.
    for (qsizetype i = 0; i < manIds.size(); ++i) {
        QString failure;
        try {
            if (blocked)
                co_await session.blockManForAgency(manIds[i]);
            else
                co_await session.unblockManForAgency(manIds[i]);
        } catch (const VelarionError &e) {
            // The failure is only kept here and acted on after the life check, so a closed
            // dialog's widgets are not touched.
            failure = e.message();
        }
        if (life.windowGone())
            co_return;
        showAgencyBlocks();
        if (!failure.isEmpty()) {
            // On a failed add, the man who failed and those after him go back into the field; for
            // example M1, M2, M3 failing at M2 leave "M2, M3". A failed removal puts nothing back.
            if (blocked)
                manIdEdit->setText(manIds.mid(i).join(QStringLiteral(", ")));
            agencyNotice->setText(failure);
            co_return;
        }
    }
    // Reached only when every man went through.
    agencyNotice->setText(QStringLiteral("Записано на сервер агентства."));
}
