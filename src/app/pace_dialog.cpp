#include "pace_dialog.h"

#include "core/errors.h"
#include "core/failure_reason.h"
#include "core/plural.h"
#include "engine/profile_session.h"
#include "storage/settings.h"

#include <QCheckBox>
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
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// A spin box over a whole-number setting, named after its key.
QSpinBox *numberBox(Setting key)
{
    const SettingKey &k = settingKey(key);
    auto *box = new QSpinBox;
    box->setObjectName(k.key);
    box->setRange(k.min, k.max);
    return box;
}

QSpinBox *secondsBox(Setting key)
{
    QSpinBox *box = numberBox(key);
    box->setSuffix(QStringLiteral(" сек."));
    return box;
}

} // namespace

PaceDialog::PaceDialog(QWidget *parent, ProfileSession &s) : QDialog(parent), session(s)
{
    setObjectName(QStringLiteral("PaceFrm"));
    setWindowTitle(QStringLiteral("Темп и выбор мужчин — ") + session.profileId());
    paceMin = secondsBox(Setting::paceMin);
    paceMax = secondsBox(Setting::paceMax);
    passPause = secondsBox(Setting::passPause);
    dailyCapOn = new QCheckBox(QStringLiteral("не больше"));
    dailyCapOn->setObjectName(QStringLiteral("dailyCapOn"));
    dailyCap = numberBox(Setting::dailyCap);
    connect(dailyCap, &QSpinBox::valueChanged, this, &PaceDialog::showCapUnit);
    skipAnswered = new QCheckBox(QStringLiteral("Пропускать мужчин, уже получивших сегодня окончательный ответ"));
    skipAnswered->setObjectName(QStringLiteral("skipAnswered"));
    windowOn = new QCheckBox(QStringLiteral("с"));
    windowOn->setObjectName(QStringLiteral("windowOn"));
    windowStart = new QTimeEdit;
    windowStart->setObjectName(QStringLiteral("windowStart"));
    windowStart->setDisplayFormat(QStringLiteral("HH:mm"));
    windowStop = new QTimeEdit;
    windowStop->setObjectName(QStringLiteral("windowStop"));
    windowStop->setDisplayFormat(QStringLiteral("HH:mm"));
    windowNextDay = new QLabel(QStringLiteral("следующего дня"));
    windowNextDay->setObjectName(QStringLiteral("windowNextDay"));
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
    window->addWidget(windowStart);
    window->addWidget(new QLabel(QStringLiteral("до")));
    window->addWidget(windowStop);
    window->addWidget(windowNextDay);
    window->addStretch(1);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Пауза между письмами:"), pace);
    form->addRow(QStringLiteral("Пауза перед новым поиском,\nесли проход ничего не отправил:"), passPause);
    form->addRow(QStringLiteral("Дневной лимит анкеты:"), cap);
    form->addRow(QStringLiteral("Рассылка по расписанию:"), window);
    auto *blockRow = new QHBoxLayout;
    blockRow->addWidget(manIdEdit);
    blockRow->addWidget(addButton);
    blockRow->addWidget(removeButton);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(skipAnswered);
    layout->addWidget(new QLabel(QStringLiteral("Чёрный список (этим мужчинам анкета не пишет):")));
    layout->addWidget(blockedList);
    layout->addLayout(blockRow);
    layout->addWidget(blockNotice);
    layout->addWidget(buttons);

    connect(dailyCapOn, &QCheckBox::toggled, dailyCap, &QSpinBox::setEnabled);
    connect(windowOn, &QCheckBox::toggled, windowStart, &QTimeEdit::setEnabled);
    connect(windowOn, &QCheckBox::toggled, windowStop, &QTimeEdit::setEnabled);
    connect(windowStart, &QTimeEdit::timeChanged, this, &PaceDialog::showWhetherWindowCrossesMidnight);
    connect(windowStop, &QTimeEdit::timeChanged, this, &PaceDialog::showWhetherWindowCrossesMidnight);
    connect(addButton, &QPushButton::clicked, this, &PaceDialog::addBlocked);
    connect(manIdEdit, &QLineEdit::returnPressed, this, &PaceDialog::addBlocked);
    connect(removeButton, &QPushButton::clicked, this, &PaceDialog::removeBlocked);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (save())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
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
    const std::optional<int> cap = settings.dailyCap();
    dailyCapOn->setChecked(cap.has_value());
    dailyCap->setEnabled(cap.has_value());
    dailyCap->setValue(cap.value_or(300));
    showCapUnit();
    blockedList->addItems(settings.blockedMen().ids);
    const ProfileSession::DailyWindow daily = session.dailyWindow();
    windowOn->setChecked(daily.start || daily.stop);
    windowStart->setEnabled(windowOn->isChecked());
    windowStop->setEnabled(windowOn->isChecked());
    windowStart->setTime(daily.start.value_or(QTime(9, 0)));
    windowStop->setTime(daily.stop.value_or(QTime(21, 0)));
    showWhetherWindowCrossesMidnight();
}

void PaceDialog::showCapUnit()
{
    dailyCap->setSuffix(u' ' + pluralForm(dailyCap->value(), Noun::letters) + QStringLiteral(" в день"));
}

void PaceDialog::showWhetherWindowCrossesMidnight()
{
    windowNextDay->setVisible(windowStop->time() < windowStart->time());
}

// Takes every ID typed or pasted at once, whatever separates them (commas, spaces, lines); the
// ones that are no man's ID stay in the field, named, for the operator to mend.
void PaceDialog::addBlocked()
{
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    const IdList typed = ProfileSettings::parseBlockList(manIdEdit->text().replace(separators, QStringLiteral(",")));
    int added = 0;
    for (const QString &id : typed.ids) {
        if (blockedList->findItems(id, Qt::MatchExactly).isEmpty()) {
            blockedList->addItem(id);
            ++added;
        }
    }
    if (added > 0)
        blockedList->scrollToBottom();
    manIdEdit->setText(typed.refused.join(QStringLiteral(", ")));
    blockNotice->setText(refusedIdsText(typed.refused));
    blockNotice->setVisible(!typed.refused.isEmpty());
}

QString PaceDialog::refusedIdsText(const QStringList &refused)
{
    if (refused.isEmpty())
        return {};
    constexpr qsizetype named = 5;
    QStringList quoted;
    for (const QString &entry : refused.first(std::min(named, refused.size())))
        quoted << u'"' + (entry.size() > 40 ? entry.first(40) + QStringLiteral("…") : entry) + u'"';
    QString text = (refused.size() == 1 ? QStringLiteral("Не добавлено, это не ID мужчины: ")
                                        : QStringLiteral("Не добавлены, это не ID мужчин: "))
        + quoted.join(QStringLiteral(", "));
    if (refused.size() > named)
        text += QStringLiteral(" и ещё %1").arg(refused.size() - named);
    return text + QStringLiteral(". ID мужчины — латинские буквы, цифры, «_» и «-».");
}

void PaceDialog::removeBlocked()
{
    delete blockedList->currentItem();
}

bool PaceDialog::save()
{
    bool anyWritten = false;  // what the operator is told must be true of the file
    try {
        const int low = std::min(paceMin->value(), paceMax->value());
        const int high = std::max(paceMin->value(), paceMax->value());
        // A refusal comes before anything is written.
        const QString hhmm = QStringLiteral("HH:mm");
        const QString start = windowOn->isChecked() ? windowStart->time().toString(hhmm) : QString();
        const QString stop = windowOn->isChecked() ? windowStop->time().toString(hhmm) : QString();
        if (!start.isEmpty() && start == stop)
            throw VelarionError(QStringLiteral("начало и конец окна совпадают (") + start
                                + QStringLiteral("): рассылка в нём никогда не начнётся"));
        ProfileSettings &settings = session.settings();
        settings.writeNumber(Setting::paceMin, low);
        anyWritten = true;
        settings.writeNumber(Setting::paceMax, high);
        settings.writeNumber(Setting::passPause, passPause->value());
        settings.setDailyCap(dailyCapOn->isChecked() ? std::optional<int>(dailyCap->value()) : std::nullopt);
        settings.writeFlag(Setting::skipAnswered, skipAnswered->isChecked());
        session.setDailyWindow(start, stop);
        QStringList wanted;
        wanted.reserve(blockedList->count());
        for (int i = 0; i < blockedList->count(); ++i)
            wanted << blockedList->item(i)->text();
        session.setBlockedMen(wanted);
    } catch (const VelarionError &e) {
        const QString lead = anyWritten ? QStringLiteral("Настройки сохранены не все: ")
                                        : QStringLiteral("Настройки не сохранены: ");
        lastSaveText_ = lead + failureReason(e);
        auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), lastSaveText_, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("saveFailedBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return false;
    }
    const QString id = session.profileId();
    lastSaveText_ = id.isEmpty() ? QStringLiteral("Темп и выбор мужчин: сохранено.")
                                 : QStringLiteral("Темп и выбор мужчин анкеты %1: сохранено.").arg(id);
    Q_EMIT saved(lastSaveText_);
    return true;
}
