#pragma once
// The captcha picture: the code drawn as seven-segment strokes (no fonts needed, so it works
// on any thread and without a GUI application), with some noise a person reads past.

#include <string>

namespace demo {

inline constexpr int captchaWidth = 71;
inline constexpr int captchaHeight = 22;

// The PNG bytes of a captcha showing code (digits; other characters are drawn as a dash).
std::string captchaPng(const std::string &code);

} // namespace demo
