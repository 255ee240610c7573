#pragma once
// The system's ANSI code page: windows-1251 off Windows (our users work in Russian),
// the system's own on Windows. Settings and log files are written in it.

#include <QByteArray>
#include <QString>

class QTextCodec;

QTextCodec *ansiCodec();
// The codec's conversions, except that windows-1251's unassigned byte 0x98 and U+0098 map to
// each other as on Windows.
QString decodeWith(QTextCodec *codec, const QByteArray &bytes);
QByteArray encodeWith(QTextCodec *codec, const QString &text);
// Characters the code page lacks become '?'.
QByteArray toAnsi(const QString &text);
QString fromAnsi(const QByteArray &bytes);
