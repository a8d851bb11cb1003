/*
 * Converts the stamp position to and from its raw text through one table, so both directions
 * agree. Changing a text here stops values stored earlier from matching.
 */
#include "imaging/PrintQRCodePosition.h"

namespace tolva {

namespace {
constexpr platform::CaseTextTable<PrintQRCodePosition, 3> positionTexts{{
    {PrintQRCodePosition::off, "off"},
    {PrintQRCodePosition::left, "left"},
    {PrintQRCodePosition::right, "right"},
}};
}  // namespace

QString rawValue(PrintQRCodePosition position) { return platform::textForCase(positionTexts, position); }

std::optional<PrintQRCodePosition> fromRawValue(platform::RawTag<PrintQRCodePosition>, const QString& raw) {
    return platform::caseForText(positionTexts, raw);
}

}  // namespace tolva
