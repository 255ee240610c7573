/*
 * Decodes x-www-form-urlencoded bodies and queries into ordered name/value pairs, escapes text for
 * HTML, and converts UTF-8 to windows-1251. decodeForm runs urlDecode on every name and value, and
 * fieldValue looks a name up in its result.
 */
#include "site_text.h"

#include <QString>
#include <QTextCodec>

namespace demo {

namespace {

// Returns -1 for any non-hex character, which makes urlDecode keep the "%" as it is.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string urlDecode(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> decodeForm(const std::string &body)
{
    std::vector<std::pair<std::string, std::string>> form;
    if (body.empty())
        return form;
    size_t start = 0;
    for (;;) {
        const size_t end = body.find('&', start);
        const std::string part = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only the first "=" splits, so "x=1=2" gives value "1=2". "a&&b" gives ("a",""), ("",""),
        // ("b","").
        const size_t eq = part.find('=');
        if (eq == std::string::npos)
            form.emplace_back(urlDecode(part), std::string());
        else
            form.emplace_back(urlDecode(part.substr(0, eq)), urlDecode(part.substr(eq + 1)));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return form;
}

std::string fieldValue(const std::vector<std::pair<std::string, std::string>> &form, const std::string &name)
{
    // A missing field and an empty one both give "".
    for (const auto &[key, value] : form) {
        if (key == name)
            return value;
    }
    return {};
}

std::string htmlEscape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string toCp1251(const std::string &utf8)
{
    // The codec is looked up once and reused by every later call.
    static QTextCodec *const codec = QTextCodec::codecForName("windows-1251");
    const QByteArray bytes = codec->fromUnicode(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
    return bytes.toStdString();
}

} // namespace demo
