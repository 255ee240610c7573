#include "codepage.h"

#include <QTextCodec>

QTextCodec *ansiCodec()
{
#ifdef Q_OS_WIN
    static QTextCodec *codec = QTextCodec::codecForName("System");
#else
    static QTextCodec *codec = QTextCodec::codecForName("windows-1251");
#endif
    return codec;
}

QByteArray toAnsi(const QString &text)
{
    return ansiCodec()->fromUnicode(text);
}

QString fromAnsi(const QByteArray &bytes)
{
    return ansiCodec()->toUnicode(bytes);
}
