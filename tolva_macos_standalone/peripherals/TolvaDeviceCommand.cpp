/*
 * Converts a command between its struct and the document map, using the same three keys in both
 * directions.
 */
#include "peripherals/TolvaDeviceCommand.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

TolvaDeviceCommand TolvaDeviceCommand::decode(const QVariantMap& document) {
    const DocumentReader reader(document);
    TolvaDeviceCommand out;
    out.description = reader.required<QString>(QStringLiteral("description"));
    out.command = reader.required<QString>(QStringLiteral("command"));
    out.defaultValues = reader.optional<QStringList>(QStringLiteral("defaultValues"));
    return out;
}

QVariantMap TolvaDeviceCommand::encode() const {
    DocumentWriter writer;
    writer.set(QStringLiteral("description"), description);
    writer.set(QStringLiteral("command"), command);
    // An absent list is left out instead of being stored as an empty one, which keeps "no
    // defaults" apart from "defaults with no values".
    writer.setIfPresent(QStringLiteral("defaultValues"), defaultValues);
    return writer.take();
}

}  // namespace tolva
