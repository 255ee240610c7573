#pragma once
// What a run asked the simulated site for, and a site that ends a run after so many mails.

#include "engine_fixture.h"

#include <QStringList>

// The men a letter form was asked for, in order.
inline QStringList menAskedFor(const EngineFixture &f)
{
    QStringList men;
    for (const demo::RecordedRequest &r : f.requestsTo("/lady/send_letter.php")) {
        for (const QString &field : QString::fromStdString(r.query).split(u'&')) {
            if (field.startsWith(QStringLiteral("manid=")))
                men << field.mid(6);
        }
    }
    return men;
}

// The default site, whose profile maximum ends the run after that many mails.
inline demo::Scenario endingAfter(int mails)
{
    demo::Scenario s = EngineFixture::defaultScenario();
    s.profileMax = mails;
    return s;
}
