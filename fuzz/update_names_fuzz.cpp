// The update manifest's values: a version (its comparison key) and a file address (the file
// name taken from it, and whether that name is safe to write in the program folder).

#include "fuzz_support.h"
#include "update/update_check.h"
#include "update/update_install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const QString name = fileNameFromUrl(text);
    fuzz::check(!name.contains(u'/'));
    if (isPlainFileName(name)) {
        fuzz::check(name != u"." && name != u".." && !name.contains(u'\\') && !name.contains(u':'));
        for (const QChar c : name)
            fuzz::check(c.unicode() >= 32 && c.unicode() != 127);
    }
    return fuzz::run([&] { versionKey(text); });
}
