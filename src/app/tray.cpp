/*
 * Puts the app's icon in the notification area with a menu that opens the main window, the
 * statistics, the profiles, the captcha queue and the logs folder, or quits, and turns the app's
 * signals into balloon notices. Every notice passes through noticeFor, which names the profile
 * once more than one is open.
 */
#include "tray.h"

#include "history_texts.h"
#include "main_window.h"

#include "engine/velarion.h"
#include "storage/activity_log.h"

#include <QDesktopServices>
#include <QDir>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QUrl>

Tray::Tray(MainWindow &main, Velarion &a) : QObject(&main), mainWindow(main), app(a)
{
    icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/velarion.png")), this);
    icon->setToolTip(QStringLiteral("Velarion"));
    menu.addAction(QStringLiteral("Показать окно"), this, &Tray::showMainWindow);
    menu.addAction(QStringLiteral("Статистика"), &mainWindow, &MainWindow::showStatistics);
    menu.addAction(QStringLiteral("Анкеты"), &mainWindow, &MainWindow::showProfiles);
    menu.addAction(QStringLiteral("Коды с картинок\tF7"), &mainWindow, &MainWindow::showCaptchaQueue);
    // The folder is created first, so it opens even before any log has been written.
    menu.addAction(QStringLiteral("Открыть папку журналов"), this, [this] {
        const QString folder = app.log().folder();
        QDir().mkpath(folder);
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Выход"), &mainWindow, &MainWindow::askToClose);
    icon->setContextMenu(&menu);
    connect(icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A single or double click raises the main window; the context menu comes from
        // setContextMenu.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showMainWindow();
    });

    connect(&app, &Velarion::captchaShown, this, [this](ProfileSession *session) {
        // A captcha notice is skipped only when the profile's view is a MainWindow that is already
        // active, so the operator is not told what they are looking at.
        const auto *frm = dynamic_cast<const MainWindow *>(&session->view);
        if (!frm || !frm->isActiveWindow())
            notify(noticeFor(*session, captchaNotice));
    });
    connect(&app, &Velarion::profileNotice, this,
            [this](ProfileSession *session, const QString &text) { notify(noticeFor(*session, text)); });
    // The application's own notices read as the first profile's, as they always have.
    connect(&app, &Velarion::notice, this, [this](const QString &text) { notify(noticeFor(app.first(), text)); });
    connect(&app, &Velarion::menSearchFailing, this,
            [this](ProfileSession *session) { notify(noticeFor(*session, menSearchNotice)); });
    watch(mainWindow);
    icon->show();
}

void Tray::watch(MainWindow &profileWindow)
{
    // The sender going away ends this connection; a window with no session gives no notice.
    connect(&profileWindow, &MainWindow::runEnded, this, [this, &profileWindow](const RunSummary &summary) {
        if (profileWindow.session())
            notify(noticeFor(*profileWindow.session(), runSummaryText(summary)));
    });
}

QString Tray::noticeFor(const ProfileSession &session, const QString &text) const
{
    // With a single, first profile the text is unchanged; otherwise "Введите код…" becomes "Анкета
    // <id>: введите код…", with the first letter lowered.
    if (session.isFirst() && app.profiles().size() == 1)
        return text;
    QString body = text;
    if (!body.isEmpty())
        body[0] = body[0].toLower();
    return QStringLiteral("Анкета ") + session.profileId() + QStringLiteral(": ") + body;
}

void Tray::showMainWindow()
{
    mainWindow.showNormal();
    mainWindow.raise();
    mainWindow.activateWindow();
}

void Tray::notify(const QString &text)
{
    icon->showMessage(QStringLiteral("Velarion"), text, QIcon(QStringLiteral(":/velarion.png")));
}
