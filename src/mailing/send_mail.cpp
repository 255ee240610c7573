#include "send_mail.h"

#include "core/velarion.h"
#include "site/captcha_login.h"
#include "site/html_document.h"
#include "site/site_connection.h"
#include "storage/template_store.h"

#include <array>

namespace {

const std::array<QString, 8> answerTexts = {
    QStringLiteral("Your admire mail has been sent successfully"),
    QStringLiteral("The number of Admirer Mails this gentleman has received today has exceeded the daily quota"),
    QStringLiteral("The Admirer Mails sent have reached to maximum quantity"),
    QStringLiteral("You have exceeded the daily quota of sending the \"A - Mail category\" admirer mail."),
    QStringLiteral("The admirer mail has been sent to the gentleman already"),
    QStringLiteral("Receiving admirer mail is prohibited for this member ID"),
    QStringLiteral("You have exceeded the daily quota of sending the \"B - Virtual Gift category\" admirer mail"),
    QStringLiteral("The lady sent an admirer mail to the gentleman"),
};

QString counts(const SharedState &s)
{
    return QStringLiteral("отправлено: ") + QString::number(s.sentCount) + QStringLiteral(", не отправлено: ")
        + QString::number(s.notSentCount);
}

// Codes that refuse this man: counted as not sent, and the next man gets the same template.
void refuseMan(Velarion &app, const QString &line)
{
    app.writeLog(line, 1);
    ++app.state.notSentCount;
    app.state.repeatLastTemplate = true;
}

// The site's daily quota of one category is used up: the rotation goes on with the other.
void categoryUsedUp(Velarion &app, bool &quotaReached, const QString &letter)
{
    app.writeLog(QStringLiteral("отправлено максимум писем (шаблон ") + letter + QStringLiteral(") за сегодня."), 1);
    quotaReached = true;
    app.state.repeatLastTemplate = false;
}

// The outcome of answer code 0..7; each ends the attempt.
QCoro::Task<> applyOutcome(Velarion &app, int code, const QString &manId, const Template &t)
{
    SharedState &s = app.state;
    switch (code) {
    case 0:
        app.writeLog(QStringLiteral("письмо мужчине (") + manId + QStringLiteral(") успешно отправлено. Шаблон: ")
                         + t.tplName + QStringLiteral(" (") + t.tplType + QStringLiteral(")"),
                     1);
        ++s.sentCount;
        s.repeatLastTemplate = false;
        co_return;
    case 1:
        refuseMan(app, QStringLiteral("мужчина (") + manId + QStringLiteral(") получил максимум писем сегодня."));
        co_return;
    case 2:
        app.writeLog(QStringLiteral("Количество отправленных писем с данной анкеты достигло максимума."), 1);
        app.writeLog(QStringLiteral("Отправка остановлена. Отправлено: ") + QString::number(s.sentCount)
                         + QStringLiteral(", не отправлено: ") + QString::number(s.notSentCount),
                     3);
        s.runHalted = true;
        s.mailingActive = false;
        try {
            co_await logout(app);
        } catch (...) {
            // The run ends all the same.
        }
        s.runHalted = true;  // logout clears it; it keeps the run from logging out a second time
        co_return;
    case 3:
        categoryUsedUp(app, s.quotaAReached, QStringLiteral("А"));  // Cyrillic А: the log line has always had it
        co_return;
    case 4:
    case 7:
        refuseMan(app, QStringLiteral("данному мужчине (") + manId + QStringLiteral(") уже было отправлено письмо"));
        co_return;
    case 5:
        refuseMan(app, QStringLiteral("запрещено отправлять данному мужчине (") + manId + QStringLiteral(")"));
        co_return;
    case 6:
        categoryUsedUp(app, s.quotaBReached, QStringLiteral("B"));
        co_return;
    default:
        co_return;
    }
}

QCoro::Task<> attempt(Velarion &app, QString manId, QString womanId)
{
    SharedState &s = app.state;
    const std::optional<Template> chosen =
        app.store().chooseNextTemplate(womanId, s.lastTemplate, s.repeatLastTemplate, s);
    if (!s.mailingActive)
        co_return;
    if (!chosen || chosen->tplType.size() != 1) {
        app.writeLog(QStringLiteral("ошибка шаблона"), 1);
        co_return;
    }
    const Template t = *chosen;
    app.writeLog(QStringLiteral("пытаемся отправить шаблон ") + t.tplName + QStringLiteral(" (") + t.tplType
                     + QStringLiteral(") мужчине ") + manId,
                 1);
    s.lastTemplate = t;
    markManInDebugList(app, manId);
    app.writeLog(counts(s), 2);

    SiteConnection &site = app.site();
    const QString base = site.baseUrl();
    site.setReferer(base + QStringLiteral("/livechat/lady/history/profile.php?manid=") + manId);
    const QString letterPage = co_await site.getText(
        QStringLiteral("/lady/send_letter.php?admire_category=") + t.tplType + QStringLiteral("&at_code=") + t.tplName
        + QStringLiteral("&manid=") + manId + QStringLiteral("&womanid=") + womanId);
    const int letterCode = classifyAnswer(letterPage);
    if (letterCode >= 1) {  // 0 and -1 lead to the next request
        co_await applyOutcome(app, letterCode, manId, t);
        co_return;
    }

    QStringList fields;
    fields << QStringLiteral("do=template") << QStringLiteral("at_code=") + t.tplName << QStringLiteral("manid=") + manId
           << QStringLiteral("admire_category=") + t.tplType << QStringLiteral("womanid=") + womanId;
    site.setAcceptCharset(QStringLiteral("windows-1251"));
    const QString previewPage = co_await site.postForm(QStringLiteral("/lady/send_letter_preview.php"), fields);
    const int previewCode = classifyAnswer(previewPage);
    if (previewCode >= 1) {
        co_await applyOutcome(app, previewCode, manId, t);
        co_return;
    }
    QString refid;
    getInputValue(previewPage, QStringLiteral("refid"), refid);

    site.setAcceptCharset(QStringLiteral("windows-1251"));
    site.setReferer(base + QStringLiteral("/lady/send_letter_preview.php"));
    fields << QStringLiteral("refid=") + refid;
    const QString confirmation = co_await site.postForm(QStringLiteral("/lady/admire_send2.php"), fields);
    site.setReferer(QString());
    const int code = classifyAnswer(confirmation);
    if (code < 0)
        app.writeLog(QStringLiteral("неизвестный ответ от сервера"), 1);
    else
        co_await applyOutcome(app, code, manId, t);
}

} // namespace

int classifyAnswer(const QString &page)
{
    int code = -1;
    for (int i = 0; i < int(answerTexts.size()); ++i) {
        if (page.contains(answerTexts[size_t(i)]))
            code = i;
    }
    return code;
}

void getInputValue(const QString &page, const QString &name, QString &value)
{
    const HtmlDocument document(page);
    for (const HtmlElement &e : document.all()) {
        const auto n = e.attribute(QStringLiteral("name"));
        if (!n || *n != name)
            continue;
        value = e.tagName() == u"INPUT" ? e.value() : e.innerText();
    }
}

void markManInDebugList(Velarion &app, const QString &manId)
{
    const QStringList lines = app.view.manLines();
    int selected = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(manId))
            selected = i;
    }
    if (selected >= 0)
        app.view.selectManLine(selected);
}

QCoro::Task<> sendAdmirerMail(Velarion &app, QString manId, QString womanId)
{
    try {
        co_await attempt(app, manId, womanId);
    } catch (...) {
        // A failed attempt ends silently; the run goes on with the next man.
    }
}
