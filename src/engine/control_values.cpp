/*
 * Holds a view's values in memory. The tick list grows in step with the template lines, so one
 * index addresses both.
 */
#include "control_values.h"

#include "profile_session.h"

void ControlValues::setProfileId(const QString &text)
{
    // The session hears only of a real change, so setting the same text again runs nothing.
    const bool changed = text != profileIdText;
    profileIdText = text;
    if (changed && session)
        session->profileIdChanged();
}

void ControlValues::clearTemplates()
{
    templates.clear();
    ticks.clear();
    currentLine = -1;
}

void ControlValues::addTemplateLine(const QString &line)
{
    templates << line;
    ticks << false;
}

void ControlValues::setTemplateLineTicked(int line, bool ticked)
{
    if (hasTemplateLine(line))
        ticks[line] = ticked;
}

void ControlValues::tick(int line, bool on)
{
    currentLine = line;
    if (hasTemplateLine(line))
        ticks[line] = on;
}
