// Decoding a site answer: the first line is the Content-Type header, the rest the body, whose
// meta charset may override it.

#include "fuzz_support.h"
#include "site/answer_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::run([&] {
        const auto [contentType, body] = fuzz::firstLineAndRest(fuzz::bytes(data, size));
        decodeAnswer(body, contentType);
    });
}
