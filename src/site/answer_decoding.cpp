#include "answer_decoding.h"

#include "core/codepage.h"

#include <QHash>
#include <QRegularExpression>
#include <QTextCodec>

#include <algorithm>

namespace {

// The part of a page searched for its meta charset declaration.
constexpr qsizetype metaScanBytes = 64 * 1024;

QByteArray charsetParameter(const QByteArray &contentType)
{
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*[\"']?([^\"';\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = charset.match(QString::fromLatin1(contentType));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

// Whether a page's byte, read as Latin-1, is a letter, digit or '_' (where "<meta" must end).
bool isWordByte(uchar c)
{
    return QChar::isLetterOrNumber(c) || c == '_';
}

// The charset named by a page's <meta http-equiv="Content-Type" content="...; charset=...">.
// The tags are found in the bytes: only a tag itself is read as text.
QByteArray metaCharset(const QByteArray &body)
{
    static const QRegularExpression httpEquiv(QStringLiteral("http-equiv\\s*=\\s*[\"']?\\s*content-type\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression content(QStringLiteral("\\bcontent\\s*=\\s*(\"[^\"]*\"|'[^']*'|[^\\s>]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QByteArrayView head = QByteArrayView(body).first(std::min(body.size(), metaScanBytes));
    constexpr qsizetype open = 5;  // "<meta"
    for (qsizetype at = head.indexOf('<'); at >= 0; at = head.indexOf('<', at + 1)) {
        if (head.size() - at < open || qstrnicmp(head.data() + at + 1, "meta", 4) != 0)
            continue;
        if (at + open < head.size() && isWordByte(uchar(head[at + open])))
            continue;
        const qsizetype end = head.indexOf('>', at + open);
        if (end < 0)
            break;
        const QString tag = QString::fromLatin1(head.sliced(at, end + 1 - at));
        at = end;
        if (!httpEquiv.match(tag).hasMatch())
            continue;
        const auto value = content.match(tag);
        if (value.hasMatch())
            return charsetParameter(value.captured(1).toLatin1());
    }
    return {};
}

// Looking a codec up by name walks every alias the ICU knows; a page names its charset every
// time, so each thread keeps the few names it has seen.
QTextCodec *codecFor(const QByteArray &name)
{
    if (name.isEmpty())
        return nullptr;
    thread_local QHash<QByteArray, QTextCodec *> seen;
    if (const auto it = seen.constFind(name); it != seen.cend())
        return *it;
    if (seen.size() >= 32)  // names come from pages: keep the cache small whatever they say
        seen.clear();
    return seen[name] = QTextCodec::codecForName(name);
}

} // namespace

QString decodeAnswer(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray type = contentType.toLower();
    QTextCodec *codec = nullptr;
    if (type.isEmpty() || type.contains("html"))
        codec = codecFor(metaCharset(body));
    if (!codec)
        codec = codecFor(charsetParameter(contentType));
    if (!codec)
        return QString::fromLatin1(body);  // each byte the character with the same code
    return decodeWith(codec, body);
}
