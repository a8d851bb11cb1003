/*
 * Converts a device profile between a QVariantMap document and its struct, and expands the
 * profile's default strings into command mappings keyed by kiosk state. Decoding and encoding
 * share the record-map templates, which hand each entry to ValueCoding for its type. A broken
 * entry in the commands or defaults fails the whole decode, while broken mappings only leave that
 * field unset. makeMappings works on an already filled profile and returns a new map without
 * storing it in the profile.
 */
#include "peripherals/TolvaDeviceProfileDoc.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "peripherals/TolvaState.h"
#include "support/WLog.h"

#include <functional>

namespace tolva {

namespace {

// The key parameter only builds the path reported in errors: entry "blink" under "commands" is
// reported as "commands.blink". One null or undecodable entry throws, so the caller gets a full
// map or none.
template <class T>
QMap<QString, T> decodeRecordMap(const QVariantMap& map, const QString& key) {
    QMap<QString, T> out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString entryKey = key + QLatin1Char('.') + it.key();
        if (isNullValue(it.value())) throw DecodingError(DecodingError::Kind::valueNotFound, entryKey);
        out.insert(it.key(), ValueCoding<T>::decode(it.value(), entryKey));
    }
    return out;
}

template <class T>
QVariantMap encodeRecordMap(const QMap<QString, T>& map) {
    QVariantMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) out.insert(it.key(), ValueCoding<T>::encode(it.value()));
    return out;
}

// Turns a DecodingError into nullopt; other exceptions still pass through. Callers must name T,
// since it can't be deduced from a lambda passed as a std::function.
template <class T>
std::optional<T> swallowing(const std::function<T()>& read) {
    try {
        return read();
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace

TolvaDeviceMappings decodeMappings(const QVariantMap& document) {
    return decodeRecordMap<TolvaDeviceCommandValuesMapping>(document, QStringLiteral("mappings"));
}

QVariantMap encodeMappings(const TolvaDeviceMappings& mappings) { return encodeRecordMap(mappings); }

TolvaDeviceProfileDoc TolvaDeviceProfileDoc::decode(const QVariantMap& document) {
    const DocumentReader reader(document);
    TolvaDeviceProfileDoc p;
    p.documentId = reader.required<QString>(QStringLiteral("documentId"));
    p.name = reader.required<QString>(QStringLiteral("name"));
    p.commands = decodeRecordMap<TolvaDeviceCommand>(reader.required<QVariantMap>(QStringLiteral("commands")),
                                                     QStringLiteral("commands"));
    p.defaults = decodeRecordMap<QString>(reader.required<QVariantMap>(QStringLiteral("defaults")), QStringLiteral("defaults"));
    p.serviceDiscoveryRequiresConnect = reader.required<bool>(QStringLiteral("serviceDiscoveryRequiresConnect"));
    p.peripheralName = reader.tolerant<QString>(QStringLiteral("peripheralName"));
    p.peripheralNamePrefix = reader.tolerant<QString>(QStringLiteral("peripheralNamePrefix"));
    p.peripheralService = reader.required<QString>(QStringLiteral("peripheralService"));
    p.peripheralServiceCharacteristic = reader.tolerant<QString>(QStringLiteral("peripheralServiceCharacteristic"));
    p.minBuild = reader.required<qint64>(QStringLiteral("minBuild"));
    p.onConnectCommand = reader.tolerant<QString>(QStringLiteral("onConnectCommand"));
    // The two write flags fall back to false, so a document without them still decodes.
    p.writesOnlyStrings = reader.tolerant<bool>(QStringLiteral("writesOnlyStrings")).value_or(false);
    p.writesVariablesIndividually = reader.tolerant<bool>(QStringLiteral("writesVariablesIndividually")).value_or(false);
    // Mappings are optional to the profile, so a bad entry in them drops the whole set but keeps
    // the profile.
    if (const auto mappings = reader.tolerant<QVariantMap>(QStringLiteral("mappings")))
        p.mappings = swallowing<TolvaDeviceMappings>([&] { return decodeMappings(*mappings); });
    return p;
}

QVariantMap TolvaDeviceProfileDoc::encode() const {
    DocumentWriter w;
    w.set(QStringLiteral("documentId"), documentId);
    w.set(QStringLiteral("name"), name);
    w.set(QStringLiteral("commands"), encodeRecordMap(commands));
    w.set(QStringLiteral("defaults"), encodeRecordMap(defaults));
    w.set(QStringLiteral("serviceDiscoveryRequiresConnect"), serviceDiscoveryRequiresConnect);
    w.setIfPresent(QStringLiteral("peripheralName"), peripheralName);
    w.setIfPresent(QStringLiteral("peripheralNamePrefix"), peripheralNamePrefix);
    w.set(QStringLiteral("peripheralService"), peripheralService);
    w.setIfPresent(QStringLiteral("peripheralServiceCharacteristic"), peripheralServiceCharacteristic);
    w.set(QStringLiteral("minBuild"), minBuild);
    w.setIfPresent(QStringLiteral("onConnectCommand"), onConnectCommand);
    w.set(QStringLiteral("writesOnlyStrings"), writesOnlyStrings);
    w.set(QStringLiteral("writesVariablesIndividually"), writesVariablesIndividually);
    // An empty map is still written; only unset mappings leave the key out, so the two cases stay
    // distinct in the document.
    if (mappings) w.set(QStringLiteral("mappings"), encodeMappings(*mappings));
    return w.take();
}

// Each default is a comma-separated string under a state's raw value: the command id first, then
// its values. "color,a,(1,2,3),b" gives command "color" with the values "a", "(1,2,3)" and "b".
TolvaDeviceMappings TolvaDeviceProfileDoc::makeMappings() const {
    TolvaDeviceMappings out;
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        // Empty parts are dropped, so "color,,a" reads the same as "color,a", and a string of
        // commas alone yields no pieces.
        const QStringList pieces = it.value().split(QLatin1Char(','), Qt::SkipEmptyParts);
        // An unknown state or an empty default is logged and skipped, and the other defaults still
        // get their mappings.
        if (!platform::fromRawValue<TolvaState>(it.key()) || pieces.isEmpty()) {
            WLog("TolvaDeviceProfileDoc makeMappings: WARNING couldn't make a mapping for " + it.key() + " - " + it.value());
            continue;
        }
        // With a command id alone, commandValues stays nullopt rather than becoming an empty list.
        TolvaDeviceCommandValuesMapping mapping{pieces.first(), std::nullopt};
        if (pieces.size() > 1) {
            QStringList values;
            QStringList group;
            for (qsizetype i = 1; i < pieces.size(); ++i) {
                const QString& piece = pieces[i];
                // The split also cut inside parentheses, so "(1", "2" and "3)" are collected in
                // group and joined again with commas, parentheses kept, as one value.
                if (piece.startsWith(QLatin1Char('('))) {
                    group = QStringList{piece};
                } else if (piece.endsWith(QLatin1Char(')'))) {
                    group.append(piece);
                    values.append(group.join(QLatin1Char(',')));
                    group.clear();
                } else if (group.isEmpty()) {
                    values.append(piece);
                } else {
                    group.append(piece);
                }
            }
            mapping.commandValues = values;
        }
        out.insert(it.key(), mapping);
    }
    return out;
}

}  // namespace tolva
