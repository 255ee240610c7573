#pragma once
// The captcha picture, login and logout of the lady profile.

#include <QString>
#include <qcoro/qcorotask.h>

class Velarion;

// "C" followed by six characters.
bool isWellFormedProfileId(const QString &text);
QString captchaPath(int n);
QCoro::Task<> getCaptcha(Velarion &app);
QCoro::Task<> login(Velarion &app);
QCoro::Task<> logout(Velarion &app);
