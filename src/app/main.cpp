// velarion: the program with its two windows.

#include "program.h"

#include "core/velarion.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    Options options;
    QString error;
    if (!Options::parse(QCoreApplication::arguments(), options, error)) {
        std::fprintf(stderr, "velarion: %s\n", qPrintable(error));
        return 2;
    }
    return runVelarion(options);
}
