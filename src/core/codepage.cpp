#include "codepage.h"

#include <QTextCodec>
#include <array>
#include <optional>

namespace {

constexpr int windows1251Mib = 2251;
constexpr char unassigned1251 = char(0x98);
constexpr char16_t unassigned1251Char = 0x0098;

bool isWindows1251(const QTextCodec *codec)
{
    return codec && codec->mibEnum() == windows1251Mib;
}

// windows-1251 decodes each byte alone, so a table made once from the codec itself gives what
// the codec gives, without the converter QTextCodec opens and closes for every text. None when
// the codec does not turn every byte into exactly one character.
const std::optional<std::array<char16_t, 256>> &windows1251Table(const QTextCodec *codec)
{
    static const std::optional<std::array<char16_t, 256>> table = [codec]() -> std::optional<std::array<char16_t, 256>> {
        std::array<char16_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const QString one = codec->toUnicode(QByteArray(1, char(b)));
            if (one.size() != 1)
                return std::nullopt;
            t[b] = one[0].unicode();
        }
        t[uchar(unassigned1251)] = unassigned1251Char;
        return t;
    }();
    return table;
}

QString decodeByTable(const std::array<char16_t, 256> &table, const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (const char byte : bytes)
        *out++ = table[uchar(byte)];
    return text;
}

} // namespace

QTextCodec *ansiCodec()
{
#ifdef Q_OS_WIN
    static QTextCodec *codec = QTextCodec::codecForName("System");
#else
    static QTextCodec *codec = QTextCodec::codecForName("windows-1251");
#endif
    return codec;
}

// windows-1251 leaves byte 0x98 unassigned; Windows maps it to U+0098 and back, and so do we,
// so UTF-8 text carried inside a windows-1251 page (the letter И is D0 98) survives the trip.
QString decodeWith(QTextCodec *codec, const QByteArray &bytes)
{
    if (isWindows1251(codec)) {
        if (const auto &table = windows1251Table(codec))
            return decodeByTable(*table, bytes);
    }
    if (!isWindows1251(codec) || !bytes.contains(unassigned1251))
        return codec->toUnicode(bytes);
    QString text;
    text.reserve(bytes.size());
    qsizetype from = 0;
    for (qsizetype at = bytes.indexOf(unassigned1251); at >= 0; at = bytes.indexOf(unassigned1251, from)) {
        text += codec->toUnicode(bytes.mid(from, at - from));
        text += QChar(unassigned1251Char);
        from = at + 1;
    }
    return text + codec->toUnicode(bytes.mid(from));
}

QByteArray encodeWith(QTextCodec *codec, const QString &text)
{
    if (!isWindows1251(codec) || !text.contains(QChar(unassigned1251Char)))
        return codec->fromUnicode(text);
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(QChar(unassigned1251Char)); at >= 0;
         at = text.indexOf(QChar(unassigned1251Char), from)) {
        bytes += codec->fromUnicode(text.mid(from, at - from));
        bytes += unassigned1251;
        from = at + 1;
    }
    return bytes + codec->fromUnicode(text.mid(from));
}

QByteArray toAnsi(const QString &text)
{
    return encodeWith(ansiCodec(), text);
}

QString fromAnsi(const QByteArray &bytes)
{
    return decodeWith(ansiCodec(), bytes);
}
