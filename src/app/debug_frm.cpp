/*
 * Builds a fixed-size debug window for TMainFrm: a disabled list of men online in GroupBox1 and a
 * read-only, selectable log memo in GroupBox3, both placed by hand in resizeEvent. Showing it
 * scrolls the memo to its end, docks it at the main frame's right edge (again after one event-loop
 * turn) and sets mainFrm.Button2 to "<<". Closing only hides it and sets the button to ">>".
 * appendLine adds log lines, and the memo's event filter turns Ctrl+A into select-all.
 */
#include "debug_frm.h"

#include "fixed_height_delegate.h"
#include "main_frm.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The group is placed by its parent's resizeEvent; its layout only fits the content inside it,
// with no top margin under the caption.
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

TDebugFrm::TDebugFrm(TMainFrm &main)
    : QWidget(&main, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , mainFrm(main)
{
    setObjectName(QStringLiteral("DebugFrm"));
    setWindowTitle(QStringLiteral("Debug"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);

    ListBox1 = new QListWidget;
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    // Every line is 13 pixels high; uniform sizes let the view use one item's size for all of
    // them.
    ListBox1->setItemDelegate(new FixedHeightDelegate(13, ListBox1));
    ListBox1->setUniformItemSizes(true);
    ListBox1->setEnabled(false);  // shows the run's progress; the operator cannot move it
    GroupBox1 = makeGroup(this, "GroupBox1", QStringLiteral("мужчины онлайн"), ListBox1);

    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setFocusPolicy(Qt::StrongFocus);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->installEventFilter(this);
    GroupBox3 = makeGroup(this, "GroupBox3", QStringLiteral(" "), Memo1);

    // Minimum and maximum size are the same, so the operator cannot resize the window; dock
    // changes only the height.
    setFixedSize(designWidth, designHeight);
}

void TDebugFrm::dock()
{
    const QRect main = mainFrm.frameGeometry();
    // Frame height is outer height minus client height. Example: a main frame 500 high with a
    // 29-pixel frame gives client 471; a main frame 400 high gives 371, which is raised to 406.
    const int frameHeight = frameGeometry().height() - height();
    move(main.left() + main.width(), main.top());
    setFixedHeight(qMax(main.height() - frameHeight, minClientHeight));
    setWindowTitle(mainFrm.windowTitle() + QStringLiteral(" (debug)"));
}

void TDebugFrm::toggle()
{
    if (isVisible())
        close();  // only hidden
    else
        show();
}

void TDebugFrm::appendLine(const QString &line)
{
    // New lines keep the view at the end, unless the operator has scrolled up to read.
    QScrollBar *bar = Memo1->verticalScrollBar();
    // While hidden the view always follows; while shown, only when the bar is at its maximum.
    const bool follow = !isVisible() || bar->value() >= bar->maximum();
    Memo1->appendPlainText(line);
    if (follow)
        bar->setValue(bar->maximum());
}

void TDebugFrm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Lines that came while it was hidden: it opens on the latest.
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
    dock();
    // The window manager may give the frame its size only once the window is on screen.
    QTimer::singleShot(0, this, &TDebugFrm::dock);
    mainFrm.Button2->setText(QStringLiteral("<<"));
}

void TDebugFrm::closeEvent(QCloseEvent *event)
{
    mainFrm.Button2->setText(QStringLiteral(">>"));
    event->accept();
}

void TDebugFrm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // GroupBox1 follows the left, top and right edges; GroupBox3 all four.
    GroupBox1->setGeometry(8, 8, width() - 16, 153);
    // At the designed height of 406, GroupBox3 is 238 high, running from 160 to 398 and leaving 8
    // pixels below.
    GroupBox3->setGeometry(8, 160, width() - 16, height() - 168);
}

bool TDebugFrm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Memo1 && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Only Ctrl and Alt are masked, so Ctrl+Shift+A also selects all but Ctrl+Alt+A (AltGr)
        // does not; returning true swallows the key.
        const bool ctrlOnly = (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == Qt::ControlModifier;
        if (ctrlOnly && key->key() == Qt::Key_A) {
            Memo1->selectAll();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
