#include "fake_view.h"

#include "engine/profile_session.h"

void FakeView::setEdit1(const QString &text)
{
    const bool changed = text != e1;
    e1 = text;
    if (changed && session)
        session->Edit1Change();
}

void FakeView::applyRefresh(const RefreshState &s)
{
    refresh = s;
    button1Enabled = s.startEnabled;
    getTplEnabled = s.getTplEnabled;
    button1Caption = s.button1Caption();
}

QCoro::Task<bool> FakeView::askYesNo(const QString &text)
{
    questions << text;
    co_return answer;
}

void FakeView::tick(int line, bool on)
{
    currentLine = line;
    if (line >= 0 && line < ticks.size())
        ticks[line] = on;
}

QStringList FakeView::logMessages() const
{
    QStringList result;
    for (const QString &line : memo) {
        const qsizetype cut = line.indexOf(QStringLiteral("): "));
        result << (cut >= 0 ? line.mid(cut + 3) : line);
    }
    return result;
}
