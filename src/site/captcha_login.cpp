/*
 * Fetches the captcha picture, logs in with the typed code and logs out of the lady profile, all
 * through the shared SiteConnection. getCaptcha requests a random sid and decodes the bytes as PNG
 * off the main thread. On any failure other than closing it logs the failure, reports it to failed
 * and pauses 5 s before returning nothing. login posts three fields and tells its outcome apart by
 * two known answer texts.
 */
#include "captcha_login.h"

#include "core/errors.h"
#include "core/pause.h"
#include "off_thread.h"
#include "site_connection.h"

#include <QRandomGenerator>

using namespace std::chrono_literals;

QString captchaPath(int n)
{
    // For example, n = 42 gives "/gif_auth.php?sid=42&id=login".
    return QStringLiteral("/gif_auth.php?sid=") + QString::number(n) + QStringLiteral("&id=login");
}

QCoro::Task<std::optional<QImage>> getCaptcha(SiteConnection &site, LogFn log,
                                              std::function<void(const VelarionError &)> failed)
{
    std::optional<VelarionError> failure;
    try {
        log(QStringLiteral("получаем каптчу"), 3);
        // A fresh sid from 0 to 99999 on each call.
        const int n = int(QRandomGenerator::global()->bounded(100000));
        const QByteArray bytes = co_await site.getBytes(captchaPath(n));
        // The bytes are captured by value and read only as PNG; any other format gives a null
        // image.
        const std::function<QImage()> decode = [bytes] { return QImage::fromData(bytes, "PNG"); };
        const QImage image = co_await offThread(&site, decode);
        if (!image.isNull())
            co_return image;
        failure.emplace(QStringLiteral("the captcha answer is not a PNG picture"), Failure::unexpectedAnswer);
    } catch (const VelarionError &e) {
        // These two kinds return at once with no log, no report and no pause.
        if (e.kind() == Failure::closing || e.kind() == Failure::abandoned)
            co_return std::nullopt;  // nothing to repeat: the program is closing
        failure = e;
    }
    if (failure) {
        log(QStringLiteral("ошибка получения каптчи"), 3);
        log(QStringLiteral("пауза 5 сек."), 3);
        if (failed)
            failed(*failure);
        // The pause comes after failed has been told, and its result is still nothing.
        co_await pauseResponsive(site.timeSource(), &site, 5000ms);
    }
    co_return std::nullopt;
}

QCoro::Task<LoginOutcome> login(SiteConnection &site, LogFn log, QString profileId, QString password, QString code)
{
    log(QStringLiteral("логинимся как ") + profileId, 3);
    site.setAcceptCharset(QStringLiteral("windows-1251"));
    QStringList fields;
    fields << QStringLiteral("profileid=") + profileId << QStringLiteral("password=") + password
           << QStringLiteral("authcode=") + code;
    const QString answer = co_await site.postForm(QStringLiteral("/lady/login.php"), fields);
    // The wrong-code text is checked first. Any answer holding neither text counts as accepted,
    // even an unexpected page.
    if (answer.contains(QStringLiteral("Please enter the correct verification code!"))) {
        log(QStringLiteral("неверная каптча"), 3);
        co_return LoginOutcome::wrongCode;
    }
    if (answer.contains(QStringLiteral("Invalid password or profile ID"))) {
        log(QStringLiteral("неверный логин или пароль"), 3);
        co_return LoginOutcome::wrongCredentials;
    }
    log(QStringLiteral("залогинились"), 3);
    co_return LoginOutcome::accepted;
}

QCoro::Task<> logout(SiteConnection &site, LogFn log, QString profileId)
{
    log(QStringLiteral("разлогиниваемся как ") + profileId, 3);
    // The logout page's text is not inspected.
    co_await site.getText(QStringLiteral("/lady/logout.php"));
    log(QStringLiteral("разлогинились"), 3);
}
