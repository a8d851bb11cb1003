/*
 * Converts media types to and from text with two tables: the MIME text, used in both directions,
 * and the short names, used just for output.
 */
#include "support/MimeType.h"

#include "platform/foundation/RawValue.h"

namespace tolva {

namespace {
// A new MimeType needs a row in this table and the next, with both sizes raised.
constexpr platform::CaseTextTable<MimeType, 4> kRawValues{{
    {MimeType::jpg, "image/jpeg"},
    {MimeType::mp4, "video/mp4"},
    {MimeType::heic, "image/heic"},
    {MimeType::png, "image/png"},
}};
constexpr platform::CaseTextTable<MimeType, 4> kDescriptions{{
    {MimeType::jpg, "jpg"},
    {MimeType::mp4, "mp4"},
    {MimeType::heic, "heic"},
    {MimeType::png, "png"},
}};
}  // namespace

QString rawValue(MimeType type) { return platform::textForCase(kRawValues, type); }
std::optional<MimeType> fromRawValue(platform::RawTag<MimeType>, const QString& raw) { return platform::caseForText(kRawValues, raw); }
QString description(MimeType type) { return platform::textForCase(kDescriptions, type); }

}  // namespace tolva
