// The ANSI code page (windows-1251 with its byte 0x98 kept): every byte string survives
// decoding and encoding again, and text that went through the code page once stays as it is.

#include "core/codepage.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    fuzz::check(toAnsi(fromAnsi(bytes)) == bytes);

    const QString text = QString::fromUtf8(bytes);
    const QString once = fromAnsi(toAnsi(text));
    fuzz::check(fromAnsi(toAnsi(once)) == once);
    return 0;
}
