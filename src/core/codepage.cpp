#include "codepage.h"

#include <QTextCodec>

namespace {

constexpr int windows1251Mib = 2251;
constexpr char unassigned1251 = char(0x98);
constexpr char16_t unassigned1251Char = 0x0098;

bool isWindows1251(const QTextCodec *codec)
{
    return codec && codec->mibEnum() == windows1251Mib;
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
