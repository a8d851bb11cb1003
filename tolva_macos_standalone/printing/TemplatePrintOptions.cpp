/*
 * Reads and writes the options of a template as a document with a single key.
 */
#include "printing/TemplatePrintOptions.h"

#include "model/DocumentReader.h"

namespace tolva {

namespace {
// Shared by decode and encode, so a written document reads back to the same value.
const QString shortestSideDoubledKey = QStringLiteral("shortestSideDoubled");
}

TemplatePrintOptions TemplatePrintOptions::decode(const QVariantMap& document) {
    TemplatePrintOptions options;
    options.shortestSideDoubled = DocumentReader(document).tolerant<bool>(shortestSideDoubledKey).value_or(false);
    return options;
}

QVariantMap TemplatePrintOptions::encode() const { return {{shortestSideDoubledKey, shortestSideDoubled}}; }

}  // namespace tolva
