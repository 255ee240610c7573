// The settings file: whatever bytes it holds (with or without a UTF-8 or UTF-16 byte-order mark),
// keys are read and written without failing, and a written value reads back as Windows gives it
// back (line breaks become spaces, a NUL ends it, characters the ANSI code page lacks become '?',
// tab, LF, VT, FF, CR, space and ^Z around it go, then one pair of matching quotes).

#include "core/codepage.h"
#include "fuzz_support.h"
#include "storage/settings.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

bool isProfileSpace(QChar c)
{
    return (c.unicode() >= 0x09 && c.unicode() <= 0x0D) || c.unicode() == 0x20 || c.unicode() == 0x1A;
}

QString readBack(QString value)
{
    value.replace(u'\r', u' ').replace(u'\n', u' ');
    value.truncate(value.indexOf(QChar(0)) < 0 ? value.size() : value.indexOf(QChar(0)));
    value = fromAnsi(toAnsi(value));
    while (!value.isEmpty() && isProfileSpace(value.front()))
        value.remove(0, 1);
    while (!value.isEmpty() && isProfileSpace(value.back()))
        value.chop(1);
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

} // namespace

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

        fuzz::check(settings.readOr(QStringLiteral("GIRL"), QStringLiteral("password"), QString()) == readBack(value));
        fuzz::check(settings.readSetting(QStringLiteral("other"), QStringLiteral("AGEFROM")) == u"3");
    });
}
