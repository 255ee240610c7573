// The settings file: whatever bytes it holds, keys are read and written without failing, and a
// written value reads back as written (line breaks become spaces, outer spaces go, characters
// the ANSI code page lacks become '?').

#include "core/codepage.h"
#include "fuzz_support.h"
#include "storage/settings.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velarion.ini"));
    const QByteArray input = fuzz::bytes(data, size);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(input);
    }
    // The value written is the end of the input, so it can hold anything the file can.
    const QString value = fromAnsi(input.right(48));
    return fuzz::run([&] {
        Settings settings(path);
        settings.readSetting(QStringLiteral("GIRL"), QStringLiteral("girlId"));
        settings.readOr(QStringLiteral("OTHER"), QStringLiteral("ageTo"), QStringLiteral("81"));
        settings.writeSetting(QStringLiteral("OTHER"), QStringLiteral("ageFrom"), QStringLiteral("3"));
        settings.writeSetting(QStringLiteral("GIRL"), QStringLiteral("password"), value);

        QString oneLine = value;
        oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
        const QString expected = fromAnsi(toAnsi(oneLine)).trimmed();
        fuzz::check(settings.readOr(QStringLiteral("GIRL"), QStringLiteral("password"), QString()) == expected);
        fuzz::check(settings.readSetting(QStringLiteral("other"), QStringLiteral("AGEFROM")) == u"3");
    });
}
