/*
 * Writes values as tagged JSON objects and reads them back through a table of decoders keyed by
 * tag. Reading finds the decoder, lets it check its own fields and then compares the tag of the
 * result with the tag asked for. The table is shared by the whole process and guarded by a mutex;
 * types from elsewhere must be registered before their archives are read.
 */
#include "Exvara/TWLValueArchive.h"

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLAutoApertureValue.h"
#include "Exvara/TWLAutoISOValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLIndeterminateShutterSpeedValue.h"
#include "Exvara/TWLShutterSpeedValue.h"

#include <QHash>
#include <QJsonDocument>
#include <mutex>

namespace Exvara {

namespace {

// The built-in decoders are inserted in the constructor, before another thread can reach the
// table, so that needs no lock.
struct Registry {
    std::mutex lock;
    QHash<QString, TWLValueArchive::Decoder> decoders;

    Registry() {
        decoders.insert(QStringLiteral("Exvara.TWLISOValue"), &TWLISOValue::decode);
        decoders.insert(QStringLiteral("Exvara.TWLAutoISOValue"), &TWLAutoISOValue::decode);
        decoders.insert(QStringLiteral("Exvara.TWLShutterSpeedValue"), &TWLShutterSpeedValue::decode);
        decoders.insert(QStringLiteral("Exvara.TWLIndeterminateShutterSpeedValue"),
                        &TWLIndeterminateShutterSpeedValue::decode);
        decoders.insert(QStringLiteral("Exvara.TWLApertureValue"), &TWLApertureValue::decode);
        decoders.insert(QStringLiteral("Exvara.TWLAutoApertureValue"), &TWLAutoApertureValue::decode);
        decoders.insert(QStringLiteral("Exvara.TWLExposureCompensationValue"), &TWLExposureCompensationValue::decode);
    }

    // Returns a copy, so the lock is released before the decoder runs and a decoder may itself use
    // the archive. An unknown tag gives an empty function, which tests false.
    TWLValueArchive::Decoder decoder(const QString& tag) {
        std::lock_guard<std::mutex> guard(lock);
        return decoders.value(tag);
    }
};

// Created on first use, so registerType() works even from static initialisers elsewhere.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void TWLValueArchive::registerType(const QString& tag, Decoder decoder) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.decoders.insert(tag, std::move(decoder));
}

bool TWLValueArchive::isKnownType(const QString& tag) { return bool(registry().decoder(tag)); }

QJsonObject TWLValueArchive::archivedObject(const TWLUniversalPropertyValue& value) {
    QJsonObject coder;
    value.encodeWithCoder(coder);
    // Inserted after the fields, so a value that writes a "type" field of its own cannot displace
    // the tag.
    coder.insert(QLatin1String(TypeKey), value.archiveTypeTag());
    return coder;
}

QByteArray TWLValueArchive::archivedData(const TWLUniversalPropertyValue& value) {
    return QJsonDocument(archivedObject(value)).toJson(QJsonDocument::Compact);
}

std::shared_ptr<TWLUniversalPropertyValue> TWLValueArchive::unarchivedObject(const QJsonObject& archive) {
    const QJsonValue tag = archive.value(QLatin1String(TypeKey));
    if (!tag.isString()) return nullptr;
    const Decoder decoder = registry().decoder(tag.toString());
    if (!decoder) return nullptr;
    auto value = decoder(archive);
    // A decoder must give a value of the class it was registered for.
    if (value && value->archiveTypeTag() != tag.toString()) return nullptr;
    return value;
}

std::shared_ptr<TWLUniversalPropertyValue> TWLValueArchive::unarchivedObject(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // Valid JSON with an array at the top is refused as well, because a tag needs an object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return nullptr;
    return unarchivedObject(document.object());
}

}  // namespace Exvara
