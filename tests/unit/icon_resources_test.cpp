// The window and tray icon reach the program as Qt resources under the names the GUI uses.

#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

TEST(IconResources, PngIsTheLargestHicolorSize)
{
    const QImage png(QStringLiteral(":/velarion.png"));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(256, 256));
    EXPECT_TRUE(png.hasAlphaChannel());
}

TEST(IconResources, SvgIsTheDrawing)
{
    QFile svg(QStringLiteral(":/velarion.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().contains("<svg"));
}
