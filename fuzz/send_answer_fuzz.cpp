// The sending dialogue's answers: the answer code, and the refid of the preview page.

#include "fuzz_support.h"
#include "mailing/send_mail.h"
#include "site/answer_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::run([&] {
        const QString page = decodeAnswer(fuzz::bytes(data, size), QByteArrayLiteral("text/html"));
        const int code = classifyAnswer(page);
        fuzz::check(code >= -1 && code <= 7);
        QString refid;
        getInputValue(page, QStringLiteral("refid"), refid);
    });
}
