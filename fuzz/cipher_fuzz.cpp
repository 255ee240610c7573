// The password cipher: any stored text decrypts without failing, under the built-in phrases and
// under phrases from the settings file; an encrypted password decrypts to itself less its outer
// characters of code 32 and below.

#include "fuzz_support.h"
#include "storage/cipher.h"

#include <algorithm>
#include <iterator>

namespace {

// windows-1251 gives the bytes up to 32 the codes up to 32, so the trimming works on bytes.
QByteArray withoutOuterControls(const QByteArray &plain)
{
    const auto outer = [](char c) { return uchar(c) <= 32; };
    const auto begin = std::find_if_not(plain.begin(), plain.end(), outer);
    const auto end = std::find_if_not(plain.rbegin(), std::make_reverse_iterator(begin), outer).base();
    return QByteArray(begin, end - begin);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first line holds the phrases (key, a tab, IV); the rest is the stored text.
    const auto [phrases, text] = fuzz::firstLineAndRest(fuzz::bytes(data, size));
    const qsizetype tab = phrases.indexOf('\t');
    const QByteArray key = tab < 0 ? phrases : phrases.left(tab);
    const QByteArray iv = tab < 0 ? QByteArray() : phrases.mid(tab + 1);
    const QByteArray builtInKey = "Hq4tNw8xPa";
    const QByteArray builtInIv = "5092746183";

    decryptPassword(text, builtInKey, builtInIv);
    decryptPassword(text, key, iv);
    fuzz::check(decryptPassword(encryptPassword(text, key, iv), key, iv) == withoutOuterControls(text));
    return 0;
}
