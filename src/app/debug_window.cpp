/*
 * Builds the debug window beside a main QWidget: a disabled men list and a read-only log memo,
 * each in a group box placed by hand in resizeEvent, at a fixed size whose height dock sets.
 * showEvent scrolls the memo to its end, docks the window (again after one event-loop turn) and
 * emits shownChanged(true). closeEvent emits shownChanged(false) and accepts, which only hides the
 * window, so the main window can set its button's text. appendLine keeps the view at the end
 * unless scrolled up, and an event filter gives the memo Ctrl+A as select-all.
 */
#include "debug_window.h"

#include "fixed_height_delegate.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QGroupBox *makeGroup(QWidget *parent, const char *name, const QString &caption, QWidget *content)
{
    auto *group = new QGroupBox(caption, parent);
    group->setObjectName(QLatin1String(name));
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(5, 0, 5, 5);
    layout->addWidget(content);
    return group;
}

} // namespace

DebugWindow::DebugWindow(QWidget &main)
    : QWidget(&main, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , mainWindow(main)
{
    setObjectName(QStringLiteral("DebugFrm"));
    setWindowTitle(QStringLiteral("Debug"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);

    menList = new QListWidget;
    // The object names stay ListBox1, Memo1, GroupBox1 and GroupBox3, so any lookup by name uses
    // these, not the member names.
    menList->setObjectName(QStringLiteral("ListBox1"));
    menList->setItemDelegate(new FixedHeightDelegate(13, menList));
    menList->setUniformItemSizes(true);
    menList->setEnabled(false);  // shows the run's progress; the operator cannot move it
    menGroup = makeGroup(this, "GroupBox1", QStringLiteral("мужчины онлайн"), menList);

    debugMemo = new QPlainTextEdit;
    debugMemo->setObjectName(QStringLiteral("Memo1"));
    debugMemo->setReadOnly(true);
    debugMemo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    debugMemo->setFocusPolicy(Qt::StrongFocus);
    debugMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    debugMemo->installEventFilter(this);
    logGroup = makeGroup(this, "GroupBox3", QStringLiteral(" "), debugMemo);

    // A fixed size means the operator cannot resize the window; only dock's setFixedHeight changes
    // the height.
    setFixedSize(designWidth, designHeight);
}

void DebugWindow::dock()
{
    const QRect main = mainWindow.frameGeometry();
    // Example: a main frame 500 high with a 29-pixel frame gives client 471; a main frame 400 high
    // gives 371, which is raised to minClientHeight, 406.
    const int frameHeight = frameGeometry().height() - height();
    move(main.left() + main.width(), main.top());
    setFixedHeight(qMax(main.height() - frameHeight, minClientHeight));
    setWindowTitle(mainWindow.windowTitle() + QStringLiteral(" (debug)"));
}

void DebugWindow::toggle()
{
    if (isVisible())
        close();  // only hidden
    else
        show();
}

void DebugWindow::appendLine(const QString &line)
{
    // New lines keep the view at the end, unless the operator has scrolled up to read.
    QScrollBar *bar = debugMemo->verticalScrollBar();
    // While hidden the view always follows; while shown, only when the bar sits at its maximum.
    const bool follow = !isVisible() || bar->value() >= bar->maximum();
    debugMemo->appendPlainText(line);
    if (follow)
        bar->setValue(bar->maximum());
}

void DebugWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Lines that came while it was hidden: it opens on the latest.
    debugMemo->verticalScrollBar()->setValue(debugMemo->verticalScrollBar()->maximum());
    dock();
    // The window manager may give the frame its size only once the window is on screen.
    QTimer::singleShot(0, this, &DebugWindow::dock);
    Q_EMIT shownChanged(true);
}

void DebugWindow::closeEvent(QCloseEvent *event)
{
    Q_EMIT shownChanged(false);
    event->accept();
}

void DebugWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // menGroup follows the left, top and right edges; logGroup all four.
    menGroup->setGeometry(8, 8, width() - 16, 153);
    // logGroup's height is the client height less 168: 238 at the designed 406, ending 8 pixels
    // above the bottom.
    logGroup->setGeometry(8, 160, width() - 16, height() - 168);
}

bool DebugWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == debugMemo && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Ctrl+Shift+A counts as well but Ctrl+Alt+A (AltGr) does not; returning true keeps the
        // key from reaching the memo.
        const bool ctrlOnly = (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == Qt::ControlModifier;
        if (ctrlOnly && key->key() == Qt::Key_A) {
            debugMemo->selectAll();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
