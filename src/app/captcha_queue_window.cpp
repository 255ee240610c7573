/*
 * Keeps one row per profile session that app.waitingForCode() reports, each with the profile ID,
 * the session's captcha picture, a code field and a note. Every update goes through refresh, which
 * three app signals and showEvent call. refresh does nothing while hidden, drops rows whose
 * session left the list or was destroyed, inserts rows for new sessions, then has showState redraw
 * each row. Enter in a field runs enterCode, which hands the text and an Enter key to that
 * session, refreshes, then moves focus on. Rows are only inserted or removed, never rebuilt, so
 * typed text survives.
 */
#include "captcha_queue_window.h"

#include "main_window.h"

#include "engine/velarion.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int pictureWidth = 71;  // the captcha's size in the profile's own window
constexpr int pictureHeight = 22;

} // namespace

CaptchaQueueWindow::CaptchaQueueWindow(MainWindow &main, Velarion &a) : QWidget(&main, Qt::Window), app(a)
{
    setObjectName(QStringLiteral("CaptchaQueueFrm"));
    setWindowTitle(QStringLiteral("Коды с картинок"));

    auto *hint = new QLabel(QStringLiteral("Введите код с картинки и нажмите Enter: анкета войдёт на сайт и получит шаблоны."));
    hint->setWordWrap(true);
    emptyNote = new QLabel(QStringLiteral("Ни одна анкета не ждёт кода с картинки."));
    emptyNote->setObjectName(QStringLiteral("emptyNote"));

    auto *rowsHolder = new QWidget;
    rowsLayout = new QVBoxLayout(rowsHolder);
    rowsLayout->setContentsMargins(4, 4, 4, 4);
    // The stretch stays last because rows are inserted at indexes before it, so the rows pack at
    // the top.
    rowsLayout->addStretch(1);
    scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(rowsHolder);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addWidget(emptyNote);
    layout->addWidget(scroll, 1);
    resize(640, 400);

    // Only what may change a row's presence or look: nothing is polled.
    connect(&app, &Velarion::profilesChanged, this, &CaptchaQueueWindow::refresh);
    connect(&app, &Velarion::profileStatusChanged, this, &CaptchaQueueWindow::refresh);
    connect(&app, &Velarion::captchaShown, this, &CaptchaQueueWindow::refresh);
}

void CaptchaQueueWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // refresh skips while hidden, so changes that came meanwhile show only now; focus then goes to
    // the first row's field.
    refresh();
    if (!rows_.isEmpty() && !rows_.front().code->hasFocus())
        rows_.front().code->setFocus();
}

ProfileSession *CaptchaQueueWindow::sessionAt(int row) const { return rows_.value(row).session; }
QLineEdit *CaptchaQueueWindow::codeFieldAt(int row) const { return rows_.value(row).code; }
QLabel *CaptchaQueueWindow::pictureAt(int row) const { return rows_.value(row).picture; }
QLabel *CaptchaQueueWindow::noteAt(int row) const { return rows_.value(row).note; }

void CaptchaQueueWindow::refresh()
{
    if (!isVisible())
        return;
    const QList<ProfileSession *> waiting = app.waitingForCode();
    dropRowsNotWaiting(waiting);
    // The rows kept are in the profiles' order already; the new ones go in between.
    for (int i = 0; i < waiting.size(); ++i) {
        // Example: with rows A, C and waiting A, B, C, A matches; row 1 is C, not B, so B goes in
        // at 1; then C matches at 2.
        if (i < rows_.size() && rows_[i].session == waiting[i])
            continue;
        rows_.insert(i, makeRow(*waiting[i]));
        rowsLayout->insertWidget(i, rows_[i].widget);
    }
    for (Row &row : rows_)
        showState(row);
    emptyNote->setVisible(rows_.isEmpty());
}

void CaptchaQueueWindow::dropRowsNotWaiting(const QList<ProfileSession *> &waiting)
{
    // Walks backwards so removeAt does not shift rows still to be checked; a null QPointer, left
    // by a destroyed session, also drops the row.
    for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
        if (rows_[i].session && waiting.contains(rows_[i].session.data()))
            continue;
        const bool hadFocus = rows_[i].code->hasFocus();
        // Deleted later because this may run from enterCode, inside the returnPressed of a field
        // in the very row being dropped; hide takes the row off screen at once.
        rows_[i].widget->deleteLater();
        rows_[i].widget->hide();
        rows_.removeAt(i);
        // Focus goes to the row that took the dropped row's index, or to the new last row:
        // dropping index 2 of 3 leaves 2 rows, and min(2, 1) = 1.
        if (hadFocus && !rows_.isEmpty())
            rows_[std::min(i, rows_.size() - 1)].code->setFocus();
    }
}

CaptchaQueueWindow::Row CaptchaQueueWindow::makeRow(ProfileSession &session)
{
    Row row;
    row.session = &session;
    row.widget = new QWidget;
    auto *line = new QHBoxLayout(row.widget);
    line->setContentsMargins(0, 0, 0, 0);
    auto *id = new QLabel(session.profileId());
    id->setMinimumWidth(id->fontMetrics().horizontalAdvance(QStringLiteral("C0000000")) + 8);
    row.picture = new QLabel;
    row.picture->setFixedSize(pictureWidth, pictureHeight);
    row.code = new QLineEdit;
    row.code->setObjectName(QStringLiteral("code:") + session.profileId());
    row.code->setFixedWidth(114);  // as the code field of the profile's own window
    row.note = new QLabel;
    row.note->setWordWrap(true);  // the whole reason, at any width
    row.note->setStyleSheet(QStringLiteral("color: #b00000"));
    line->addWidget(id);
    line->addWidget(row.picture);
    line->addWidget(row.code);
    line->addWidget(row.note, 1);
    // The field is captured rather than an index, because rows shift; enterCode finds its current
    // row with rowOf.
    QLineEdit *field = row.code;
    connect(field, &QLineEdit::returnPressed, this, [this, field] { enterCode(field); });
    return row;
}

void CaptchaQueueWindow::showState(Row &row)
{
    const ProfileSession &session = *row.session;
    const QImage picture = session.captcha();
    if (picture.cacheKey() != row.pictureKey) {
        // A new picture: the code typed for the old one is of no use.
        row.pictureKey = picture.cacheKey();
        row.picture->setPixmap(QPixmap::fromImage(picture));
        row.code->clear();
    }
    // While a login runs the field is disabled so no second code goes in, and the note says so;
    // otherwise the note shows the session's login problem.
    const bool loggingIn = session.retrievalInProgress();
    row.code->setEnabled(!loggingIn);
    const QString note = loggingIn ? QStringLiteral("вход…") : session.loginProblem();
    row.note->setText(note);
    row.note->setToolTip(note);
}

int CaptchaQueueWindow::rowOf(const QLineEdit *field) const
{
    for (int i = 0; i < rows_.size(); ++i) {
        if (rows_[i].code == field)
            return i;
    }
    return -1;
}

void CaptchaQueueWindow::enterCode(QLineEdit *field)
{
    const int row = rowOf(field);
    if (row < 0 || !rows_[row].session)
        return;
    ProfileSession &session = *rows_[row].session;
    // The code goes where the profile's own window keeps it; Enter there does the rest.
    session.view.setCaptchaCode(field->text());
    // 13 is carriage return, the Enter key; when the session does not take it, nothing is
    // refreshed and focus does not move.
    if (!session.captchaCodeKey(QChar(13)))
        return;
    refresh();
    // rowOf is asked again because refresh may have moved or dropped the row: at row 2 of 3, focus
    // wraps to (2+1)%3 = 0, and a dropped row gives (-1+1) = 0, the first row.
    if (rows_.size() > 1)
        rows_[(rowOf(field) + 1) % rows_.size()].code->setFocus();
}
