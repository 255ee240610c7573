/*
 * Holds FakeView's out-of-line members: copying a refresh into the separate flags, recording each
 * question, and trimming memo lines.
 */
#include "fake_view.h"

void FakeView::applyRefresh(const RefreshState &s)
{
    refresh = s;
    button1Enabled = s.startEnabled;
    getTemplatesEnabled = s.getTemplatesEnabled;
    startStopCaption = s.startStopCaption();
}

QCoro::Task<bool> FakeView::askYesNo(const QString &text)
{
    questions << text;
    co_return answer;
}

QStringList FakeView::logMessages() const
{
    QStringList result;
    for (const QString &line : memo) {
        // For example, "10:00 (C1): sent" gives "sent"; a line without "): " is kept whole.
        const qsizetype cut = line.indexOf(QStringLiteral("): "));
        result << (cut >= 0 ? line.mid(cut + 3) : line);
    }
    return result;
}
