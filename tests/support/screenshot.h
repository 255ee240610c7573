#pragma once
// Window tests save what they show as PNGs in VELARION_SCREENSHOT_DIR, when it is set, for a
// person to look at; and check that a table's columns are not cut at the window's size.

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPixmap>
#include <QTableWidget>
#include <QWidget>
#include <gtest/gtest.h>

inline void saveScreenshot(const QPixmap &picture, const char *name)
{
    const QString dir = qEnvironmentVariable("VELARION_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        EXPECT_TRUE(picture.save(dir + u'/' + QLatin1String(name) + QStringLiteral(".png")));
    }
}

inline void saveScreenshot(QWidget *widget, const char *name)
{
    if (qEnvironmentVariableIsEmpty("VELARION_SCREENSHOT_DIR"))
        return;
    QCoreApplication::sendPostedEvents();  // the layouts and the charts settle first
    saveScreenshot(widget->grab(), name);
}

// Every column's heading reads whole, and the columns together fit the table's width.
inline ::testing::AssertionResult columnsFit(const QTableWidget &table)
{
    const QHeaderView &header = *table.horizontalHeader();
    const QFontMetrics metrics(header.font());
    int total = 0;
    for (int column = 0; column < table.columnCount(); ++column) {
        const QString heading = table.horizontalHeaderItem(column)->text();
        const int needed = metrics.horizontalAdvance(heading) + 8;
        if (header.sectionSize(column) < needed)
            return ::testing::AssertionFailure() << table.objectName().toStdString() << ": \"" << heading.toStdString()
                                                 << "\" has " << header.sectionSize(column) << " px of " << needed;
        total += header.sectionSize(column);
    }
    if (total > table.viewport()->width())
        return ::testing::AssertionFailure() << table.objectName().toStdString() << ": columns take " << total << " px of "
                                             << table.viewport()->width();
    return ::testing::AssertionSuccess();
}
