// The men online page: the men blocks with their photos, and the photo of each man alone.

#include "fuzz_support.h"
#include "site/answer_decoding.h"
#include "site/html_document.h"
#include "site/men_online.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::run([&] {
        const QString page = decodeAnswer(fuzz::bytes(data, size), QByteArrayLiteral("text/html"));
        const HtmlDocument doc(page);
        const menArr men = parseMenOnline(doc);
        // The one-pass photo search must agree with the search for one man (for the first
        // men: each such search reads the whole page).
        for (qsizetype i = 0; i < std::min<qsizetype>(men.size(), 50); ++i)
            fuzz::check(men[i].photo == hasPhoto(doc, men[i].id));
        hasPhoto(doc, QStringLiteral("M1"));
    });
}
