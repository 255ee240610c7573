// The template list page: the code and category of each template row.

#include "fuzz_support.h"
#include "site/answer_decoding.h"
#include "site/template_retrieval.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::run([&] {
        const QString page = decodeAnswer(fuzz::bytes(data, size), QByteArrayLiteral("text/html"));
        parseTemplateList(page);
    });
}
