// The page reader: a site answer decoded as the program does, parsed, then every lookup the
// routines use on every element.

#include "fuzz_support.h"
#include "site/html_document.h"
#include "site/site_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::run([&] {
        const QString page = SiteConnection::decodeAnswer(fuzz::bytes(data, size), QByteArrayLiteral("text/html"));
        const HtmlDocument doc(page);
        // The rendered forms of each element cover its descendants: on a deep page doing that
        // for every element is quadratic, so only the first ones render.
        constexpr size_t rendered = 2000;
        for (size_t i = 0; i < doc.all().size(); ++i) {
            const HtmlElement &e = doc.all()[i];
            fuzz::check(!e.tagName().isEmpty());
            fuzz::check(e.attribute(QStringLiteral("class")).value_or(QString()) == e.className());
            e.attribute(QStringLiteral("NAME"));
            e.src();
            if (i < rendered) {
                e.innerText();
                e.innerHTML();
                e.value();
            }
        }
    });
}
