/*
 * Renders a captcha code into a small PNG without fonts: each character becomes up to seven
 * straight strokes picked by a bit mask, drawn over faint random lines and dots. The generator is
 * seeded from the code's hash, so within one program run the same code gives the same picture.
 */
#include "captcha.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <random>

namespace demo {

namespace {

// Segments a..g as bits 0..6: a top, b upper right, c lower right, d bottom, e lower left,
// f upper left, g middle.
int segmentsOf(char c)
{
    switch (c) {
    case '0': return 0b0111111;
    case '1': return 0b0000110;
    case '2': return 0b1011011;
    case '3': return 0b1001111;
    case '4': return 0b1100110;
    case '5': return 0b1101101;
    case '6': return 0b1111101;
    case '7': return 0b0000111;
    case '8': return 0b1111111;
    case '9': return 0b1101111;
    // Any other character lights only bit 6, the middle stroke, so it shows as a dash.
    default: return 0b1000000;
    }
}

void drawGlyph(QPainter &p, char c, QRectF box)
{
    const double l = box.left(), r = box.right(), t = box.top(), b = box.bottom();
    const double m = (t + b) / 2;
    // The line at index s belongs to bit s of the mask; m is the vertical middle where the side
    // strokes meet and g runs.
    const QLineF segments[7] = {
        {l, t, r, t}, {r, t, r, m}, {r, m, r, b}, {l, b, r, b}, {l, m, l, b}, {l, t, l, m}, {l, m, r, m},
    };
    const int bits = segmentsOf(c);
    for (int s = 0; s < 7; ++s) {
        if (bits & (1 << s))
            p.drawLine(segments[s]);
    }
}

} // namespace

std::string captchaPng(const std::string &code)
{
    QImage image(captchaWidth, captchaHeight, QImage::Format_RGB32);
    image.fill(QColor(246, 240, 228));
    // Seeding from the code makes the noise and glyph offsets repeat for the same code.
    std::mt19937 random(uint32_t(std::hash<std::string>{}(code)));
    auto between = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Light noise first, so the strokes stay on top and readable.
        p.setPen(QPen(QColor(200, 190, 210), 1));
        for (int i = 0; i < 5; ++i)
            p.drawLine(between(0, captchaWidth), between(0, captchaHeight), between(0, captchaWidth),
                       between(0, captchaHeight));
        for (int i = 0; i < 40; ++i)
            p.drawPoint(between(0, captchaWidth - 1), between(0, captchaHeight - 1));

        // At least 1, so an empty code does not divide by zero.
        const int n = std::max<int>(1, int(code.size()));
        // 16px per character, less when the code does not fit: 71 - 6 = 65px gives four characters
        // 16px each but five only 13px.
        const double pitch = std::min(16.0, (captchaWidth - 6.0) / n);
        const double glyphWidth = pitch * 0.62;
        // Centres the row: four characters at 16px leave (71 - 64) / 2 = 3.5, plus (16 - 9.92) / 2
        // = 3.04, so the first glyph starts near 6.5px.
        double x = (captchaWidth - pitch * n) / 2 + (pitch - glyphWidth) / 2;
        p.setPen(QPen(QColor(40, 40, 120), 2, Qt::SolidLine, Qt::RoundCap));
        for (char c : code) {
            // Each glyph's top varies between 3 and 5px; with its height of 14 it ends by 19px,
            // inside the 22px image.
            const double top = 3 + between(0, 2);
            drawGlyph(p, c, QRectF(x, top, glyphWidth, 14));
            x += pitch;
        }
    }
    // The PNG is written to memory through a QBuffer over bytes and returned as raw bytes in a
    // std::string.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

} // namespace demo
