#pragma once
// The site's pages, written the way its old PHP code writes them. Every function returns the
// bytes the site sends: windows-1251, as the pages declare.

#include "demo_site.h"

#include <string>
#include <vector>

namespace demo::pages {

inline constexpr const char *htmlType = "text/html; charset=windows-1251";

// The login form; error, when not empty, stands above it in red.
std::string loginPage(const std::string &error);
// The text above the login form of an ended session.
inline constexpr const char *sessionExpiredText = "Your session has expired. Please login again.";
// The search form of the lady area (GET /lady/online.php, where a login redirects to).
std::string searchPage(const std::string &profileId);
// The men online found by a search.
std::string menPage(const std::string &profileId, const std::vector<DemoMan> &men, bool decoys, bool malformedBlock,
                    int ageFrom, int ageTo);
std::string adminMenuPage(const std::string &profileId);
std::string templateListPage(const std::string &profileId, const std::vector<DemoTemplate> &templates, bool brokenRow);
// The detail page of one template; the title goes out as its UTF-8 bytes, as the site stores it.
std::string templateDetailPage(const std::string &profileId, const DemoTemplate &t);
std::string templateMissingPage(const std::string &profileId, const std::string &code);
struct LetterFields {
    std::string atCode, manId, category, womanId;
};
// The letter form (stage 1); notice, when not empty, is shown above it.
std::string letterFormPage(const LetterFields &f, const std::string &notice);
// The preview (stage 2) with the refid the confirmation must carry.
std::string previewPage(const LetterFields &f, const std::string &refid, const std::string &notice);
// A page that tells the answer text of a code 0..7 in a notice box.
std::string answerPage(const std::string &profileId, int code);
// A page that holds no answer text the program knows.
std::string unknownPage(const std::string &profileId);
std::string logoutPage();
std::string notFoundPage(const std::string &path);
std::string serverErrorPage();

} // namespace demo::pages
