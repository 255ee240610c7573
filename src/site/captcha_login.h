#pragma once
// The captcha picture, login and logout of the lady profile.

#include "core/errors.h"
#include "core/reporting.h"

#include <QImage>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class SiteConnection;

QString captchaPath(int n);

// The captcha picture; on a failure the failure is logged, handed to failed (before the pause),
// the 5 s pause is made, and nothing is returned (the caller arms the next fetch).
QCoro::Task<std::optional<QImage>> getCaptcha(SiteConnection &site, LogFn log,
                                              std::function<void(const VelarionError &)> failed = {});

enum class LoginOutcome { accepted, wrongCode, wrongCredentials };
// Posts the three fields and reads the answer; a failed request escapes.
QCoro::Task<LoginOutcome> login(SiteConnection &site, LogFn log, QString profileId, QString password, QString code);
QCoro::Task<> logout(SiteConnection &site, LogFn log, QString profileId);
