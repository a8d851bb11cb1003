/*
 * Wraps each write-time sentinel in a QVariant, so that it travels through field data like an
 * ordinary value, and finds it again by its meta type.
 */
#include "platform/cloud/FieldValue.h"

namespace platform::cloud {

QVariant FieldValue::serverTimestamp() { return QVariant::fromValue(FieldValue(Kind::serverTimestamp, {})); }
QVariant FieldValue::increment(qint64 by) { return QVariant::fromValue(FieldValue(Kind::increment, QVariant::fromValue(by))); }
QVariant FieldValue::increment(double by) { return QVariant::fromValue(FieldValue(Kind::increment, QVariant(by))); }
QVariant FieldValue::deleteField() { return QVariant::fromValue(FieldValue(Kind::deleteField, {})); }
QVariant FieldValue::arrayUnion(const QVariantList& elements) { return QVariant::fromValue(FieldValue(Kind::arrayUnion, elements)); }

const FieldValue* FieldValue::fromVariant(const QVariant& value) {
    if (value.metaType() != QMetaType::fromType<FieldValue>()) return nullptr;
    // Points into value's own storage: the result is good only while that QVariant lives
    // unchanged.
    return static_cast<const FieldValue*>(value.constData());
}

}  // namespace platform::cloud
