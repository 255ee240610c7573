/*
 * Chooses a noun's form from the count's last digits and puts the number before it.
 */
#include "plural.h"

const QString &pluralForm(qint64 count, const NounForms &forms)
{
    const qint64 n = count < 0 ? -count : count;
    const qint64 lastTwo = n % 100;
    const qint64 last = n % 10;
    // Checked first: 12 ends in 2 yet takes many.
    if (lastTwo >= 11 && lastTwo <= 14)
        return forms.many;
    if (last == 1)
        return forms.one;
    if (last >= 2 && last <= 4)
        return forms.few;
    return forms.many;
}

QString countOf(qint64 count, const NounForms &forms)
{
    return QString::number(count) + u' ' + pluralForm(count, forms);
}
