#include "captcha_login.h"

#include "core/errors.h"
#include "core/velarion.h"
#include "site_connection.h"

#include <QImage>
#include <QRandomGenerator>
#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

bool isWellFormedProfileId(const QString &text)
{
    return text.size() == 7 && text.front() == u'C';
}

QString captchaPath(int n)
{
    return QStringLiteral("/gif_auth.php?sid=") + QString::number(n) + QStringLiteral("&id=login");
}

QCoro::Task<> getCaptcha(Velarion &app)
{
    bool failed = false;
    try {
        app.writeLog(QStringLiteral("получаем каптчу"), 3);
        const int n = int(QRandomGenerator::global()->bounded(100000));
        const QByteArray bytes = co_await app.site().getBytes(captchaPath(n));
        QImage image;
        if (!image.loadFromData(bytes, "PNG"))
            throw VelarionError(QStringLiteral("the captcha is not a PNG picture"));
        app.view.showCaptcha(image);
        app.writeLog(QStringLiteral("каптчу получили"), 3);
        app.view.setEdit3(QString());
        Q_EMIT app.captchaShown();
    } catch (const std::exception &) {
        failed = true;
    }
    if (failed) {
        app.writeLog(QStringLiteral("ошибка получения каптчи"), 3);
        app.writeLog(QStringLiteral("пауза 5 сек."), 3);
        co_await QCoro::sleepFor(5000ms);
        app.getCaptchaTimer.start();
    }
}

QCoro::Task<> login(Velarion &app)
{
    app.writeLog(QStringLiteral("логинимся как ") + app.view.edit1(), 3);
    app.site().setAcceptCharset(QStringLiteral("windows-1251"));
    QStringList fields;
    fields << QStringLiteral("profileid=") + app.view.edit1() << QStringLiteral("password=") + app.view.edit2()
           << QStringLiteral("authcode=") + app.view.edit3();
    const QString answer = co_await app.site().postForm(QStringLiteral("/lady/login.php"), fields);
    if (answer.contains(QStringLiteral("Please enter the correct verification code!"))) {
        app.writeLog(QStringLiteral("неверная каптча"), 3);
        co_await getCaptcha(app);
        app.state.loggedIn = false;
        app.state.templatesRequested = false;
    } else if (answer.contains(QStringLiteral("Invalid password or profile ID"))) {
        app.writeLog(QStringLiteral("неверный логин или пароль"), 3);
        app.state.loggedIn = false;
        app.state.templatesRequested = false;
    } else {
        app.writeLog(QStringLiteral("залогинились"), 3);
        app.state.loggedIn = true;
    }
}

QCoro::Task<> logout(Velarion &app)
{
    app.writeLog(QStringLiteral("разлогиниваемся как ") + app.view.edit1(), 3);
    co_await app.site().getText(QStringLiteral("/lady/logout.php"));
    app.writeLog(QStringLiteral("разлогинились"), 3);
    app.view.clearMen();
    app.getCaptchaTimer.start();
    SharedState &s = app.state;
    s.quotaAReached = s.quotaBReached = s.runHalted = s.repeatLastTemplate = s.templatesRequested = false;
    app.view.clearTemplates();
}
