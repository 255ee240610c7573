#pragma once
// Small text helpers of the simulated site: form decoding, HTML escaping, the site's code page.

#include <string>
#include <utility>
#include <vector>

namespace demo {

// Decodes one x-www-form-urlencoded part: "+" is a space, "%XX" a byte (kept as it is when
// the two characters after "%" are not hexadecimal).
std::string urlDecode(const std::string &text);
// Splits a form body or a query at "&", each part at its first "=", and decodes both halves.
std::vector<std::pair<std::string, std::string>> decodeForm(const std::string &body);
// The value of the first field of that name, or empty.
std::string fieldValue(const std::vector<std::pair<std::string, std::string>> &form, const std::string &name);

// Escapes &, <, > and the double quote the way PHP's htmlspecialchars does.
std::string htmlEscape(const std::string &text);
// UTF-8 to windows-1251; characters the code page lacks become "?".
std::string toCp1251(const std::string &utf8);

} // namespace demo
