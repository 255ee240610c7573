#pragma once
// The items of a page left out for being over a bound: the first few told one line each, then
// how many more, so that a page of thousands of them cannot flood the log.

#include <QStringList>

class LeftOutItems {
public:
    static constexpr qsizetype shown = 10;

    void add(const QString &line)
    {
        if (told.size() < shown)
            told << line;
        ++count;
    }

    QStringList lines() const
    {
        QStringList all = told;
        if (count > shown)
            all << QStringLiteral("и ещё пропущено: %1").arg(count - shown);
        return all;
    }

private:
    QStringList told;
    qsizetype count = 0;
};
