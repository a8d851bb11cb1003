/*
 * Converts a state's command mapping between its struct and the document map, with the same keys
 * both ways.
 */
#include "peripherals/TolvaDeviceCommandValuesMapping.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

TolvaDeviceCommandValuesMapping TolvaDeviceCommandValuesMapping::decode(const QVariantMap& document) {
    const DocumentReader reader(document);
    TolvaDeviceCommandValuesMapping out;
    out.commandId = reader.required<QString>(QStringLiteral("commandId"));
    out.commandValues = reader.optional<QStringList>(QStringLiteral("commandValues"));
    return out;
}

QVariantMap TolvaDeviceCommandValuesMapping::encode() const {
    DocumentWriter writer;
    writer.set(QStringLiteral("commandId"), commandId);
    // Absent and empty lists must stay distinct, since makeCommandData() expands the placeholders
    // only when a list is present.
    writer.setIfPresent(QStringLiteral("commandValues"), commandValues);
    return writer.take();
}

}  // namespace tolva
