// Multipart bodies of the legacy PowerShot camera.

#include "TarnwellCore/UtilityHelpers/HTTPMultipartParsing.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using Part = HTTPMultipartParsing::Part;

namespace {

// Builds one piece with the delimiter in front and no line break after the body, so a following
// delimiter touches the last body byte.
QByteArray part(const QByteArray& headers, const QByteArray& body) {
    return "--XyZ\r\n" + headers + "\r\n\r\n" + body;
}

}  // namespace

TEST(Multipart, Cases) {
    struct Case {
        const char* name;
        QByteArray body;
        // No value means the whole body is refused, not that it holds zero parts.
        std::optional<QList<Part>> expected;
    };
    // Content-Length decides where a body ends. "<a/>\n" is exactly 5 bytes and passes, whereas
    // "abc\r\n" declared as 3 leaves two bytes before the delimiter and fails the parse. Header
    // names match in either case, and a missing or non-numeric length is refused.
    const Case cases[] = {
        {"two parts", part("Content-Type: text/xml\r\nContent-Length: 5", "<a/>\n") +
                          part("content-type: application/octet-stream\r\nCONTENT-LENGTH: 4", "\xFF\xD8\xFF\xD9") + "--XyZ--",
         QList<Part>{{"text/xml", "<a/>\n"}, {"application/octet-stream", "\xFF\xD8\xFF\xD9"}}},
        {"a line break before the next delimiter", part("Content-Type: image/jpeg\r\nContent-Length: 3", "abc\r\n") + "--XyZ--",
         std::nullopt},
        {"a header with a second colon is ignored",
         part("Content-Type: text/plain\r\nContent-Length: 2\r\nDate: 12:30:00", "ok"), QList<Part>{{"text/plain", "ok"}}},
        {"no length", part("Content-Type: text/plain", "ok"), std::nullopt},
        {"length not a number", part("Content-Type: text/plain\r\nContent-Length: 2x", "ok"), std::nullopt},
        {"no delimiter: one piece", "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\nok",
         QList<Part>{{"text/plain", "ok"}}},
        {"nothing usable", "just some bytes", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HTTPMultipartParsing::parts(c.body, "XyZ"), c.expected);
    }
    EXPECT_EQ(HTTPMultipartParsing::boundaryFromContentType("multipart/mixed; boundary=XyZ"), "XyZ");
    // A type without a boundary parameter gives no value.
    EXPECT_FALSE(HTTPMultipartParsing::boundaryFromContentType("multipart/mixed"));
}
