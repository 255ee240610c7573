// A template's detail page: the titles of its title cells, re-decoded from the UTF-8 the site
// sends inside a windows-1251 page.

#include "fuzz_support.h"
#include "site/answer_decoding.h"
#include "site/template_retrieval.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::run([&] {
        const QString page = decodeAnswer(fuzz::bytes(data, size), QByteArrayLiteral("text/html"));
        parseTemplateTitles(page);
    });
}
