// The update manifest: the files to offer, none of them with a name unsafe to write in the
// program folder.

#include "fuzz_support.h"
#include "update/update_check.h"
#include "update/update_install.h"

#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QTemporaryDir programDir;
    return fuzz::run([&] {
        const filesArr files = parseManifest(fuzz::bytes(data, size), programDir.path() + u'/',
                                                programDir.path() + QStringLiteral("/velarion"), [](const QString &, int) {});
        for (const UpdateFile &file : files)
            fuzz::check(isSafeUpdateName(fileNameFromUrl(file.fileName), programDir.path() + u'/',
                                         programDir.path() + QStringLiteral("/velarion")));
    });
}
