#include "mailing_run.h"

#include "core/velarion.h"
#include "send_mail.h"
#include "site/captcha_login.h"
#include "site/men_online.h"

bool passesPhotoFilter(int filter, const Man &man)
{
    switch (filter) {
    case 0:
        return true;
    case 1:
        return !man.photo.isEmpty();
    case 2:
        return man.photo.isEmpty();
    default:
        return false;
    }
}

QCoro::Task<> runMailing(Velarion &app)
{
    SharedState &s = app.state;
    s.menList = co_await getMenOnline(app);
    // One pass after another as turns of this loop: the stack stays flat however long the run.
    for (;;) {
        if (!s.mailingActive || s.menList.isEmpty()) {
            co_await logout(app);
            co_return;
        }
        const menArr men = s.menList;
        for (const Man &man : men) {
            if (passesPhotoFilter(app.view.photoIndex(), man))
                co_await sendAdmirerMail(app, man.id, app.view.edit1());
            if (s.runHalted)
                co_return;  // the send step has logged out already
            if (!s.mailingActive) {
                co_await logout(app);
                co_return;
            }
        }
        s.menList = co_await getMenOnline(app);
    }
}
