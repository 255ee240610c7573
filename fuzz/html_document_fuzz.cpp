// The page reader: a site answer decoded as the program does, parsed, then every lookup the
// routines use on every element.

#include "fuzz_support.h"
#include "site/answer_decoding.h"
#include "site/html_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::run([&] {
        const QString page = decodeAnswer(fuzz::bytes(data, size), QByteArrayLiteral("text/html"));
        const HtmlDocument doc(page);
        for (const HtmlElement &e : doc.all()) {
            fuzz::check(!e.tagName().isEmpty());
            fuzz::check(e.attribute(QStringLiteral("class")).value_or(QString()) == e.className());
            e.attribute(QStringLiteral("NAME"));
            e.src();
        }
        // The rendered forms of an element cover its descendants: rendering every element of a
        // deep page is quadratic, and the document's budget refuses it after a while.
        for (const HtmlElement &e : doc.all()) {
            e.innerText();
            e.innerHTML();
            e.value();
            fuzz::check(doc.renderSpent() <= doc.renderBudget());
        }
    });
}
