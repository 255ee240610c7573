#pragma once
// The system's ANSI code page: windows-1251 off Windows (our users work in Russian),
// the system's own on Windows. Settings and log files are written in it.

#include <QByteArray>
#include <QString>

class QTextCodec;

QTextCodec *ansiCodec();
// Characters the code page lacks become '?'.
QByteArray toAnsi(const QString &text);
QString fromAnsi(const QByteArray &bytes);
