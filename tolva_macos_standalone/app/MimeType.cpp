/*
 * Converts MimeType to its MIME text and back through one table, so both directions agree, and to
 * a short name through a second.
 */
#include "app/MimeType.h"

#include "app/CaseTextTable.h"

namespace tolva {

namespace {
constexpr CaseTextTable<MimeType, 4> kRawValues{{
    {MimeType::jpg, "image/jpeg"},
    {MimeType::mp4, "video/mp4"},
    {MimeType::heic, "image/heic"},
    {MimeType::png, "image/png"},
}};
constexpr CaseTextTable<MimeType, 4> kDescriptions{{
    {MimeType::jpg, "jpg"},
    {MimeType::mp4, "mp4"},
    {MimeType::heic, "heic"},
    {MimeType::png, "png"},
}};
}  // namespace

QString rawValue(MimeType type) { return textForCase(kRawValues, type); }
// Only the exact text matches: "image/jpeg" gives jpg, "image/jpg" or "IMAGE/JPEG" gives none.
template <>
std::optional<MimeType> fromRawValue<MimeType>(const QString& raw) { return caseForText(kRawValues, raw); }
QString description(MimeType type) { return textForCase(kDescriptions, type); }

}  // namespace tolva
