#include "main_window.h"

#include "debug_window.h"
#include "elided_label.h"
#include "fixed_height_delegate.h"
#include "show_in_front.h"

#include "core/errors.h"
#include "core/signal_wait.h"
#include "engine/operator_errors.h"
#include "engine/velarion.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#ifdef Q_OS_WIN
#define NOMINMAX
#include <windows.h>
#endif

namespace {

const QString boxTitle = QStringLiteral("Velarion");  // title of plain message and error boxes

QString closeQuestionText(int runsGoing)
{
    return QStringLiteral("Идут рассылки: %1. Остановить их и закрыть программу?").arg(runsGoing);
}

// The window's sizes are those of a single-border Windows frame (3-pixel border, 26-pixel
// caption). Frames differ between desktops, so the window keeps the client area they give.
constexpr int frameExtraWidth = 6;
constexpr int frameExtraHeight = 29;
constexpr int designOuterWidth = 423;
constexpr int designOuterHeight = 435;

QFont tahoma(int pixelSize, bool bold = false)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QFrame *makePanel(QWidget *parent, const char *name, QRect rect)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::Box | QFrame::Plain);  // flat frame, no bevel
    panel->setGeometry(rect);
    return panel;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, QPoint at)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->move(at);
    label->adjustSize();
    return label;
}

template<typename W>
W *place(W *widget, const char *name, QRect rect)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(rect);
    return widget;
}

QComboBox *makeAgeList(QWidget *parent, const char *name, QRect rect, int selected)
{
    auto *list = place(new QComboBox(parent), name, rect);
    for (int age = 18; age <= 99; ++age)
        list->addItem(QString::number(age));
    list->setMaxVisibleItems(10);
    // Without this the Fusion style opens the whole list over the screen, ignoring the 10 rows.
    list->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    list->setCurrentIndex(selected);
    return list;
}

// The designed font is narrower than those a Linux desktop falls back to: a caption that would
// touch its button's border gets a smaller font, the same for every caption the button shows.
void fitCaptions(QPushButton *button, const QStringList &captions)
{
    const QStyle *style = button->style();
    const int border = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button)
        + style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    QFont font = button->font();
    for (; font.pixelSize() > 8; font.setPixelSize(font.pixelSize() - 1)) {
        const QFontMetrics metrics(font);
        int widest = 0;
        for (const QString &caption : captions)
            widest = std::max(widest, metrics.horizontalAdvance(caption));
        if (widest + 2 * border <= button->width())
            break;
    }
    button->setFont(font);
}

// The character a key press types, as the Windows keyboard delivers it: Ctrl with a letter
// gives its control code (Ctrl+C is 3). Keys that type nothing give no character.
std::optional<QChar> typedCharacter(const QKeyEvent &event)
{
    const int key = event.key();
    const bool ctrl = event.modifiers() & Qt::ControlModifier;
    const bool alt = event.modifiers() & Qt::AltModifier;
    if (ctrl && !alt && key >= Qt::Key_A && key <= Qt::Key_Z)
        return QChar(key - Qt::Key_A + 1);
    switch (key) {
    case Qt::Key_Backspace:
        return QChar(ctrl ? 127 : 8);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QChar(13);
    case Qt::Key_Escape:
        return QChar(27);
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return std::nullopt;  // moves the focus, types nothing
    default:
        break;
    }
    const QString text = event.text();
    if (text.isEmpty())
        return std::nullopt;
    return text.front();
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MainFrm"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(tahoma(11));
    setWindowSize(designOuterWidth, designOuterHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().topLeft());

    createHeaderPanel();
    createLoginPanel();
    createTemplatesPanel();
    statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("StatusBar1"));
    statusBar->setSizeGripEnabled(false);
    // The window's width is fixed: a long status and the last run's totals share it, each cut
    // short with "…" (the whole on the pointer) rather than off at the edge.
    StatusPanel = new ElidedLabel(statusBar);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    StatusPanel->setTextFormat(Qt::PlainText);
    statusBar->addWidget(StatusPanel, 1);
    progressPanel = new ElidedLabel(statusBar);
    progressPanel->setObjectName(QStringLiteral("progressPanel"));
    progressPanel->setTextFormat(Qt::PlainText);
    statusBar->addPermanentWidget(progressPanel, 1);
    arrangeTabOrder();
    installShortcuts();
}

MainWindow::~MainWindow() = default;

void MainWindow::createHeaderPanel()
{
    headerPanel = makePanel(this, "Panel1", {8, 8, 401, 65});
    makerLink = makeLabel(headerPanel, "Label3", QString(), {9, 43});
    makerLink->setFont(tahoma(11, true));
    QPalette blue = makerLink->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    makerLink->setPalette(blue);
    makerLink->setCursor(Qt::PointingHandCursor);
    makerLink->installEventFilter(this);

    // Above the link, where the panel has room: a failed captcha or login stays readable here
    // while the status bar goes on to the next step.
    loginNotice = place(new QLabel(headerPanel), "loginNotice", {9, 5, 383, 34});
    loginNotice->setTextFormat(Qt::PlainText);
    loginNotice->setWordWrap(true);
    loginNotice->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette red = loginNotice->palette();
    red.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x00));
    loginNotice->setPalette(red);
    loginNotice->hide();
}

void MainWindow::createLoginPanel()
{
    loginPanel = makePanel(this, "Panel2", {8, 79, 401, 126});
    profileIdLabel = makeLabel(loginPanel, "Label1", QStringLiteral("Profile ID:"), {10, 13});
    profileIdEdit = place(new QLineEdit(loginPanel), "Edit1", {64, 9, 207, 21});
    profileIdEdit->installEventFilter(this);

    captchaImage = place(new QLabel(loginPanel), "Image1", {277, 8, 71, 22});
    captchaImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPixmap blank(71, 22);
    blank.fill(Qt::white);
    captchaImage->setPixmap(blank);

    debugButton = place(new QPushButton(QStringLiteral(">>"), loginPanel), "Button2", {354, 8, 39, 22});
    debugButton->setToolTip(QStringLiteral("Подробно"));
    debugButton->setFont(tahoma(8, true));

    passwordLabel = makeLabel(loginPanel, "Label2", QStringLiteral("Password:"), {8, 40});
    passwordEdit = place(new QLineEdit(loginPanel), "Edit2", {64, 36, 207, 21});
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // '*'
    captchaCodeEdit = place(new QLineEdit(loginPanel), "Edit3", {277, 36, 114, 21});

    photoLabel = makeLabel(loginPanel, "Label4", QStringLiteral("Photo:"), {26, 69});
    photoFilter = place(new QComboBox(loginPanel), "ComboBox1", {64, 64, 207, 21});
    photoFilter->addItems({QStringLiteral("не важно"), QStringLiteral("отправлять только с фото"),
                         QStringLiteral("отправлять только без фото")});
    photoFilter->setCurrentIndex(0);
    QPalette face = photoFilter->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    photoFilter->setPalette(face);
    getTemplatesButton = place(new QPushButton(QStringLiteral("Получить шаблоны"), loginPanel), "getTplBtn", {277, 63, 114, 25});

    ageLabel = makeLabel(loginPanel, "Label5", QStringLiteral("Age:"), {35, 95});
    ageFrom = makeAgeList(loginPanel, "ageFrom", {64, 91, 90, 21}, 0);
    ageDash = makeLabel(loginPanel, "Label8", QStringLiteral("---"), {160, 94});
    ageTo = makeAgeList(loginPanel, "ageTo", {181, 91, 90, 21}, 81);
    startStopButton = place(new QPushButton(QStringLiteral("Начать рассылку"), loginPanel), "Button1", {277, 91, 114, 25});
    startStopButton->setEnabled(false);
    fitCaptions(getTemplatesButton, {getTemplatesButton->text()});
    fitCaptions(startStopButton, {QStringLiteral("Начать рассылку"), QStringLiteral("Остановить")});
}

void MainWindow::createTemplatesPanel()
{
    templatesPanel = makePanel(this, "Panel3", {8, 211, 401, 170});
    templateChecks = place(new QListWidget(templatesPanel), "CheckListBox1", {8, 8, 382, 151});
    templateChecks->setItemDelegate(new FixedHeightDelegate(13, templateChecks));
    templateChecks->setUniformItemSizes(true);
    // The style's check box is taller than the 13-pixel line; a smaller one fits it whole.
    templateChecks->setStyleSheet(QStringLiteral("QListWidget::indicator { width: 11px; height: 11px; }"));
}

void MainWindow::arrangeTabOrder()
{
    const QList<QWidget *> order{profileIdEdit, passwordEdit, photoFilter, debugButton, captchaCodeEdit, startStopButton, ageFrom, ageTo, getTemplatesButton, templateChecks};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void MainWindow::installShortcuts()
{
    // The key with any of Shift, Ctrl and Alt, from any of the program's windows.
    auto install = [this](Qt::Key key, const char *name, void (*action)(MainWindow *)) {
        QList<QKeySequence> keys;
        for (int mask = 0; mask < 8; ++mask) {
            Qt::KeyboardModifiers modifiers;
            if (mask & 1)
                modifiers |= Qt::ShiftModifier;
            if (mask & 2)
                modifiers |= Qt::ControlModifier;
            if (mask & 4)
                modifiers |= Qt::AltModifier;
            keys << QKeySequence(QKeyCombination(modifiers, key));
        }
        auto *shortcut = new QShortcut(this);
        shortcut->setObjectName(QLatin1String(name));
        shortcut->setKeys(keys);
        shortcut->setContext(Qt::ApplicationShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, action] { action(this); });
    };
    // One set of keys for every profile's window (two application-wide shortcuts of one key
    // would cancel each other out): F12 acts on the profile window in front.
    install(Qt::Key_F12, "F12", [](MainWindow *frm) { frm->profileWindowInFront()->toggleDebugWindow(); });
    install(Qt::Key_F9, "F9", [](MainWindow *frm) { frm->showStatistics(); });
    install(Qt::Key_F8, "F8", [](MainWindow *frm) { frm->showProfiles(); });
    install(Qt::Key_F7, "F7", [](MainWindow *frm) { frm->showCaptchaQueue(); });
}

MainWindow *MainWindow::profileWindowInFront()
{
    for (QWidget *w = QApplication::activeWindow(); w; w = w->parentWidget()) {
        if (auto *frm = qobject_cast<MainWindow *>(w))
            return frm;
    }
    return this;
}

void MainWindow::attach(ProfileSession &session, Velarion &app)
{
    session_ = &session;
    app_ = &app;
    makerLink->setText(app.makerUrl());
    makerLink->adjustSize();
    if (!session.isFirst()) {
        // The first profile's window holds the keys for all; a further profile's ID is fixed.
        qDeleteAll(findChildren<QShortcut *>(Qt::FindDirectChildrenOnly));
        profileIdEdit->setReadOnly(true);
        connect(this, &MainWindow::shownChanged, &session,
                [this](bool shown) { guard(Action::settings, [this, shown] { session_->setWindowShown(shown); }); });
    }
    connectHandlers();
}

template<typename Handler>
void MainWindow::guard(Action action, Handler handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        session_->reportFailure(action, e);
    } catch (...) {
        session_->reportFailure(action, VelarionError(QStringLiteral("unknown error")));
    }
}

void MainWindow::connectHandlers()
{
    ProfileSession &app = *session_;
    // The engine is the context: nothing reaches it once it is gone.
    connect(profileIdEdit, &QLineEdit::textChanged, &app, [this] { guard(Action::profileIdEntry, [this] { session_->profileIdChanged(); }); });
    connect(photoFilter, &QComboBox::activated, &app,
            [this] { guard(Action::settings, [this] { session_->photoFilterChanged(); }); });
    connect(ageFrom, &QComboBox::activated, &app,
            [this] { guard(Action::ageFrom, [this] { session_->ageFromChanged(); }); });
    connect(ageTo, &QComboBox::activated, &app, [this] { guard(Action::ageTo, [this] { session_->ageToChanged(); }); });
    connect(getTemplatesButton, &QPushButton::clicked, &app, [this] { session_->getTemplates(); });
    connect(captchaCodeEdit, &QLineEdit::returnPressed, &app, [this] { session_->captchaCodeKey(QChar(13)); });
    connect(startStopButton, &QPushButton::clicked, &app, [this] { guard(Action::startOrStop, [this] { session_->startOrStopRun(); }); });
    connect(templateChecks, &QListWidget::itemChanged, &app, [this](QListWidgetItem *item) { templateItemChanged(item); });
    connect(debugButton, &QPushButton::clicked, this, &MainWindow::toggleDebugWindow);
}

void MainWindow::templateItemChanged(QListWidgetItem *item)
{
    // Only a change of the tick counts; the item remembers the tick it had.
    const bool ticked = item->checkState() == Qt::Checked;
    if (item->data(Qt::UserRole).toBool() == ticked)
        return;
    item->setData(Qt::UserRole, ticked);
    templateChecks->setCurrentItem(item);
    guard(Action::templateTick, [this] { session_->templateTicked(); });
}

void MainWindow::setDebugWindow(DebugWindow *frm)
{
    debugWindow_ = frm;
    connect(frm, &DebugWindow::shownChanged, debugButton,
            [this](bool shown) { debugButton->setText(shown ? QStringLiteral("<<") : QStringLiteral(">>")); });
}

void MainWindow::toggleDebugWindow()
{
    if (debugWindow_)
        debugWindow_->toggle();
}

void MainWindow::showStatistics()
{
    if (statisticsWindow_)
        showInFront(*statisticsWindow_);
}

void MainWindow::showProfiles()
{
    if (profilesWindow_)
        showInFront(*profilesWindow_);
}

void MainWindow::showCaptchaQueue()
{
    if (captchaQueueWindow_)
        showInFront(*captchaQueueWindow_);
}

QUrl MainWindow::makerAddress() const
{
    QString address = makerLink->text().trimmed();
    if (address.isEmpty())
        return {};
    if (!address.contains(QStringLiteral("://")))
        address.prepend(QStringLiteral("http://"));
    if (!address.endsWith(u'/'))
        address += u'/';
    const QUrl url(address, QUrl::StrictMode);
    // Only a web page: the address comes from the settings file and is handed to the system.
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"http" && url.scheme() != u"https"))
        return {};
    return url;
}

void MainWindow::openMakerPage()
{
    const QUrl url = makerAddress();
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == profileIdEdit && event->type() == QEvent::KeyPress)
        return filterProfileIdKey(static_cast<QKeyEvent *>(event));
    if (watched == makerLink && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton
        && makerLink->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
        openMakerPage();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool MainWindow::filterProfileIdKey(QKeyEvent *event)
{
    const std::optional<QChar> typed = typedCharacter(*event);
    if (!typed)
        return false;  // Delete, arrows and the like are not filtered
    const int caret = profileIdEdit->hasSelectedText() ? profileIdEdit->selectionStart() : profileIdEdit->cursorPosition();
    const std::optional<QChar> put = ProfileSession::profileIdKeyTyped(*typed, caret);
    if (put && *put != *typed) {
        profileIdEdit->insert(*put);  // the look-alike typed shows as the letter meant
        return true;
    }
    return !put;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!session_) {
        event->accept();
        return;
    }
    if (!session_->isFirst()) {
        // A further profile's window only hides: the profile works on, listed in "Анкеты".
        event->accept();
        if (debugWindow_)
            debugWindow_->hide();
        return;
    }
    // The engine stops a run, saves the settings and then asks the program to end.
    event->ignore();
    askToClose();
}

void MainWindow::askToClose()
{
    if (closing_ || !app_)
        return;
    const int going = app_->runsGoing();
    if (going == 0) {
        closeProgram();
        return;
    }
    if (closeQuestion_) {
        showInFront(*closeQuestion_);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, boxTitle,
                                closeQuestionText(going),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("closeQuestion"));
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    closeQuestion_ = box;
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            closeProgram();
    });
    // The count stays true while the question is read; once no run goes, nothing is left to ask.
    connect(app_, &Velarion::profileStatusChanged, box, [this, box] {
        if (const int still = app_->runsGoing(); still > 0) {
            box->setText(closeQuestionText(still));
        } else {
            box->close();
            closeProgram();
        }
    });
    box->open();  // never exec(): the runs go on while the operator reads it
}

void MainWindow::closeProgram()
{
    if (closing_)
        return;
    closing_ = true;
    app_->closeMainWindow();
}

void MainWindow::offerResume(const QStringList &profileIds)
{
    auto *box = new QMessageBox(QMessageBox::Question, boxTitle,
                                QStringLiteral("Возобновить рассылки: ") + profileIds.join(QStringLiteral(", ")) + u'?',
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("resumeQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, profileIds] {
        if (box->clickedButton() == box->button(QMessageBox::Yes) && app_)
            guard(Action::startOrStop, [this, profileIds] { app_->startResumingRuns(profileIds); });
    });
    box->open();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        Q_EMIT shownChanged(true);
}

void MainWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        Q_EMIT shownChanged(false);
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // Qt also reports the placement made before the first showing; only real moves dock.
    if (!debugWindow_ || !isVisible())
        return;
    try {
        debugWindow_->dock();
    } catch (...) {
        // Docking is a nicety; a failure there must not disturb the move.
    }
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int barHeight = statusBar->sizeHint().height();
    statusBar->setGeometry(0, height() - barHeight, width(), barHeight);
}

#ifdef Q_OS_WIN
bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    // A hot-key message (we register none; another program may send one) shows the debug window
    // after its default handling.
    if (eventType == "windows_generic_MSG" && static_cast<const MSG *>(message)->message == WM_HOTKEY)
        QTimer::singleShot(0, this, [this] {
            if (debugWindow_)
                debugWindow_->show();
        });
    return QWidget::nativeEvent(eventType, message, result);
}
#endif

// ---- View ----

QString MainWindow::profileId() const { return profileIdEdit->text(); }

void MainWindow::setProfileId(const QString &text)
{
    profileIdEdit->setText(text);  // a changed text runs the change reaction through textChanged
}

QString MainWindow::password() const { return passwordEdit->text(); }
void MainWindow::setPassword(const QString &text) { passwordEdit->setText(text); }
QString MainWindow::captchaCode() const { return captchaCodeEdit->text(); }
void MainWindow::setCaptchaCode(const QString &text) { captchaCodeEdit->setText(text); }
int MainWindow::photoIndex() const { return photoFilter->currentIndex(); }
void MainWindow::setPhotoIndex(int index) { photoFilter->setCurrentIndex(index); }
int MainWindow::ageFromIndex() const { return ageFrom->currentIndex(); }
void MainWindow::setAgeFromIndex(int index) { ageFrom->setCurrentIndex(index); }
int MainWindow::ageToIndex() const { return ageTo->currentIndex(); }
void MainWindow::setAgeToIndex(int index) { ageTo->setCurrentIndex(index); }
void MainWindow::setTitle(const QString &title) { setWindowTitle(title); }
QString MainWindow::title() const { return windowTitle(); }

void MainWindow::setWindowSize(int width, int height)
{
    setFixedSize(width - frameExtraWidth, height - frameExtraHeight);
}

void MainWindow::hideMainWindow() { hide(); }
void MainWindow::setStatusText(const QString &text) { StatusPanel->setText(text); }

void MainWindow::showProgress(const QString &text) { progressPanel->setText(text); }

void MainWindow::showLoginProblem(const QString &text)
{
    loginNotice->setText(text);
    loginNotice->setVisible(!text.isEmpty());
}

void MainWindow::applyRefresh(const RefreshState &state)
{
    QFont font = ageLabel->font();
    font.setBold(state.ageRangeInverted);
    ageLabel->setFont(font);
    ageLabel->adjustSize();  // bold takes more room: the label grows with its text
    QPalette colours = ageLabel->palette();
    colours.setColor(QPalette::WindowText, state.ageRangeInverted ? QColor(Qt::red) : palette().color(QPalette::WindowText));
    ageLabel->setPalette(colours);

    startStopButton->setEnabled(state.startEnabled);
    startStopButton->setText(state.startStopCaption());
    for (QWidget *input : {static_cast<QWidget *>(profileIdEdit), static_cast<QWidget *>(passwordEdit), static_cast<QWidget *>(captchaCodeEdit),
                           static_cast<QWidget *>(ageFrom), static_cast<QWidget *>(ageTo),
                           static_cast<QWidget *>(photoFilter), static_cast<QWidget *>(templateChecks)})
        input->setEnabled(!state.mailing);
    getTemplatesButton->setEnabled(state.getTemplatesEnabled);
}

void MainWindow::setGetTemplatesEnabled(bool enabled) { getTemplatesButton->setEnabled(enabled); }
void MainWindow::setStartStopEnabled(bool enabled) { startStopButton->setEnabled(enabled); }
void MainWindow::setStartStopCaption(const QString &caption) { startStopButton->setText(caption); }
void MainWindow::showCaptcha(const QImage &image) { captchaImage->setPixmap(QPixmap::fromImage(image)); }

void MainWindow::clearTemplates() { templateChecks->clear(); }

void MainWindow::addTemplateLine(const QString &line)
{
    // Set up before it joins the list, so that no tick handler runs for it.
    auto *item = new QListWidgetItem(line);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setData(Qt::UserRole, false);
    templateChecks->addItem(item);
}

int MainWindow::currentTemplateLine() const { return templateChecks->currentRow(); }

bool MainWindow::templateLineTicked(int line) const
{
    const QListWidgetItem *item = templateChecks->item(line);
    return item && item->checkState() == Qt::Checked;
}

void MainWindow::setTemplateLineTicked(int line, bool ticked)
{
    QListWidgetItem *item = templateChecks->item(line);
    if (!item)
        return;
    item->setData(Qt::UserRole, ticked);  // first, so that the tick handler sees no change
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

// The debug window's list and memo; lines logged before it exists reach only the log file.
void MainWindow::appendDebugLine(const QString &line)
{
    if (debugWindow_)
        debugWindow_->appendLine(line);
}

void MainWindow::clearMen()
{
    if (debugWindow_)
        debugWindow_->menList->clear();
}

void MainWindow::addManLine(const QString &line)
{
    if (debugWindow_)
        debugWindow_->menList->addItem(line);
}

QStringList MainWindow::manLines() const
{
    QStringList lines;
    if (debugWindow_)
        for (int i = 0; i < debugWindow_->menList->count(); ++i)
            lines << debugWindow_->menList->item(i)->text();
    return lines;
}

void MainWindow::selectManLine(int index)
{
    if (!debugWindow_)
        return;
    QListWidget *list = debugWindow_->menList;
    list->setCurrentRow(index);
    if (QListWidgetItem *item = list->item(index))
        list->scrollToItem(item);
}

void MainWindow::openBox(QMessageBox *box)
{
    box->setAttribute(Qt::WA_DeleteOnClose);
    ++openDialogs_;
    connect(box, &QDialog::finished, this, [this] {
        if (--openDialogs_ == 0)
            Q_EMIT dialogsClosed();
    });
    box->open();
}

void MainWindow::showMessage(const QString &text)
{
    openBox(new QMessageBox(QMessageBox::NoIcon, boxTitle, text, QMessageBox::Ok, this));
}

void MainWindow::showError(const QString &source, const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Critical, boxTitle, message, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("error:") + source);
    openBox(box);
}

void MainWindow::showRunSummary(const RunSummary &summary)
{
    // The last run's totals stay in view after its logout has cleared the lists.
    progressPanel->setText(QStringLiteral("последняя рассылка: отправлено %1, не отправлено %2").arg(summary.sent).arg(summary.notSent));
    Q_EMIT runEnded(summary);
}

QCoro::Task<bool> MainWindow::askYesNo(const QString &text)
{
    QMessageBox *box = new QMessageBox(QMessageBox::Information, windowTitle(), text,
                                       QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("question"));
    box->open();
    co_await signalOnce(box, &QMessageBox::finished, this);
    const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
    box->deleteLater();
    co_return yes;
}
