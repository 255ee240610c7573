#pragma once
// The text of a site's answer. For an HTML answer the page's meta http-equiv Content-Type
// charset takes the place of the header's; otherwise the header's charset; none known: Latin-1
// (each byte its own code).

#include <QByteArray>
#include <QString>

QString decodeAnswer(const QByteArray &body, const QByteArray &contentType);
