#pragma once
// The icon in the desktop's notification area, where the desktop has one: a menu (show the
// window, statistics, the profiles list, the captcha codes, the logs folder, quit) and notices for an operator who
// works in another window: the captcha waits for its code, a run ended, the men search keeps failing.

#include <QMenu>
#include <QObject>

class QSystemTrayIcon;
class ProfileSession;
class MainWindow;
class Velarion;
struct RunSummary;

class Tray : public QObject {
    Q_OBJECT
public:
    Tray(MainWindow &mainWindow, Velarion &app);
    // Notices of a further profile's window (its runs' ends).
    void watch(MainWindow &profileWindow);
    // A notice names its profile once there is more than one ("Анкета C100201: введите код …").
    QString noticeFor(const ProfileSession &session, const QString &text) const;

    static inline const QString captchaNotice = QStringLiteral("Введите код с картинки");
    static inline const QString menSearchNotice =
        QStringLiteral("Мужчины онлайн не загружаются уже минуту. Проверьте подключение к интернету.");

private:
    void showMainWindow();
    void notify(const QString &text);

    MainWindow &mainWindow;
    Velarion &app;
    QMenu menu;
    QSystemTrayIcon *icon;
};
