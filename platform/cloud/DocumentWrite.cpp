/*
 * Computes the fields a document has after a set, an update or a delete, without doing any storage
 * work itself. DocumentWrite::apply edits a copy of the current fields, going through mergeInto,
 * writePath or resolve depending on the write, and these replace sentinels such as increments by
 * real values. Invalid input anywhere in that recursion throws WriteFailure, which apply turns
 * into an error result, so a half-edited copy is dropped. The finished document is checked for
 * depth before it is returned.
 */
#include "platform/cloud/DocumentWrite.h"

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudValue.h"
#include "platform/cloud/FieldValue.h"
#include "platform/cloud/ValueCodec.h"

#include <algorithm>
#include <limits>

namespace platform::cloud {

namespace {

// Thrown by fail() and caught in apply(), so the recursive helpers need no error returns.
struct WriteFailure {
    platform::Error error;
};

[[noreturn]] void fail(const QString& why) {
    throw WriteFailure{makeCloudError(CloudErrorCode::invalidArgument, why)};
}

QVariant incremented(const QVariant& base, const QVariant& operand) {
    const bool baseInt = valueType(base) == ValueType::number && base.typeId() != QMetaType::Double;
    const bool opInt = operand.typeId() != QMetaType::Double;
    // With no number stored, the operand itself becomes the value: incrementing a missing or text
    // field by 5 stores 5.
    if (valueType(base) != ValueType::number) return operand;
    if (baseInt && opInt) {
        // Integer sums stop at the qint64 limits instead of wrapping. Overflow needs two operands
        // of the same sign, so the operand's sign alone tells which limit was passed. If either
        // side is a double, the sum below is a double: 2 + 0.5 gives 2.5.
        qint64 sum;
        if (__builtin_add_overflow(base.toLongLong(), operand.toLongLong(), &sum))
            sum = operand.toLongLong() > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        return QVariant::fromValue(sum);
    }
    return QVariant(base.toDouble() + operand.toDouble());
}

QVariant unioned(const QVariant& base, const QVariant& elements) {
    QString why;
    const auto added = ValueCodec::normalize(elements, &why);
    if (!added) fail(why);
    // A base that is not a list counts as empty. Each element is compared with the growing output,
    // so repeats among the added ones are dropped too: [1, 2] with [2.0, 3, 3] gives [1, 2, 3],
    // since 2 and 2.0 compare equal.
    QVariantList out = valueType(base) == ValueType::list ? base.toList() : QVariantList();
    for (const QVariant& e : added->toList())
        if (std::none_of(out.begin(), out.end(), [&](const QVariant& x) { return valuesEqual(x, e); })) out.append(e);
    return out;
}

// The value a sentinel stands for, given the stored value it replaces.
QVariant applySentinel(const FieldValue& s, const QVariant& base, const QDateTime& now) {
    switch (s.kind()) {
    case FieldValue::Kind::serverTimestamp: return QVariant(now);
    case FieldValue::Kind::increment: return incremented(base, s.operand());
    case FieldValue::Kind::arrayUnion: return unioned(base, s.operand());
    case FieldValue::Kind::deleteField: break;
    }
    // Reached for deleteField, which has no value to put in place. Callers that can remove a field
    // handle it before they get here.
    fail(QStringLiteral("FieldValue.deleteField() is only allowed at the top level of an update or in a merging set"));
}

// A value that replaces base as a whole: nested sentinels resolved against base.
QVariant resolve(const QVariant& value, const QVariant& base, const QDateTime& now) {
    // Only the keys of value end up in the result; base merely supplies old values to sentinels.
    // With {a: increment 1} over {a: 4, b: 2} the result is {a: 5}. A base that is not a map acts
    // as an empty one.
    if (const FieldValue* s = FieldValue::fromVariant(value)) return applySentinel(*s, base, now);
    if (valueType(value) == ValueType::map) {
        const QVariantMap in = value.toMap();
        const QVariantMap b = base.toMap();
        QVariantMap out;
        for (auto it = in.constBegin(); it != in.constEnd(); ++it) {
            if (it.key().isEmpty()) fail(QStringLiteral("empty field name"));
            out.insert(it.key(), resolve(it.value(), b.value(it.key()), now));
        }
        return out;
    }
    QString why;
    auto n = ValueCodec::normalize(value, &why);
    if (!n) fail(why);
    return *n;
}

// Merges in into out key by key, nested maps included.
void mergeInto(QVariantMap& out, const QVariantMap& in, const QDateTime& now) {
    for (auto it = in.constBegin(); it != in.constEnd(); ++it) {
        const QString& key = it.key();
        if (key.isEmpty()) fail(QStringLiteral("empty field name"));
        const QVariant& v = it.value();
        const FieldValue* s = FieldValue::fromVariant(v);
        if (s && s->kind() == FieldValue::Kind::deleteField) {
            out.remove(key);
        } else if (!s && valueType(v) == ValueType::map && !v.toMap().isEmpty()) {
            const QVariant existing = out.value(key);
            const bool wasMap = valueType(existing) == ValueType::map;
            // Stored {a: {x: 1}} merged with {a: {y: 2}} keeps both x and y. A stored value that
            // is not a map cannot be merged and gives way to the new map.
            QVariantMap sub = wasMap ? existing.toMap() : QVariantMap();
            mergeInto(sub, v.toMap(), now);
            // Deleting under a field that holds no map leaves that field as it is.
            if (wasMap || !sub.isEmpty()) out.insert(key, sub);
        } else {
            // Plain values, lists, the remaining sentinels and empty maps replace the field, so
            // merging {a: {}} empties a stored map a instead of leaving it alone.
            out.insert(key, resolve(v, out.value(key), now));
        }
    }
}

// Nested maps are held by value, so each level edits a copy and stores it back on the way out.
// Missing levels are created and non-map values on the way are replaced: setting a.b to 2 in {a:
// 1} gives {a: {b: 2}}.
void setAt(QVariantMap& data, const QStringList& segments, qsizetype i, const QVariant& value) {
    if (i == segments.size() - 1) {
        data.insert(segments[i], value);
        return;
    }
    const QVariant existing = data.value(segments[i]);
    QVariantMap sub = valueType(existing) == ValueType::map ? existing.toMap() : QVariantMap();
    setAt(sub, segments, i + 1, value);
    data.insert(segments[i], sub);
}

// Does nothing when the path runs into a missing field or a non-map. A map that loses its last
// field stays: removing a.b from {a: {b: 1}} leaves {a: {}}.
void removeAt(QVariantMap& data, const QStringList& segments, qsizetype i) {
    auto it = data.find(segments[i]);
    if (it == data.end()) return;
    if (i == segments.size() - 1) {
        data.erase(it);
        return;
    }
    if (valueType(*it) != ValueType::map) return;
    QVariantMap sub = it->toMap();
    removeAt(sub, segments, i + 1);
    *it = sub;
}

// Must run before writePath: the document id path counts as valid but has no segments, and setAt
// and removeAt index the first one.
void checkPath(const FieldPath& p) {
    if (!p.isValid() || p.isDocumentId()) fail(QStringLiteral("invalid field path '%1'").arg(p.toString()));
}

// Sets (or, for deleteField, removes) the value at one field path.
void writePath(QVariantMap& out, const FieldPath& path, const QVariant& value, const QDateTime& now) {
    const FieldValue* s = FieldValue::fromVariant(value);
    if (s && s->kind() == FieldValue::Kind::deleteField) {
        removeAt(out, path.segments(), 0);
        return;
    }
    // The old value is read from out, not from the document as stored, so earlier paths of the
    // same write count. Updating a to {b: 1} and a.b by increment 2 gives a.b = 3.
    setAt(out, path.segments(), 0, resolve(value, fieldValue(out, path), now));
}

// True when nothing in v lies more than depthLeft levels below it.
bool nestedWithin(const QVariant& v, int depthLeft) {
    // With depthLeft 0 a single child is already too deep, while an empty list or map still
    // passes. The recursion stops at the limit, however deep the value is.
    const auto within = [&](const auto& children) {
        for (const QVariant& c : children)
            if (depthLeft == 0 || !nestedWithin(c, depthLeft - 1)) return false;
        return true;
    };
    switch (valueType(v)) {
    case ValueType::list: return within(v.toList());
    case ValueType::map: return within(v.toMap());
    default: return true;
    }
}

// The written document, refused when it would nest deeper than can be stored.
QVariantMap storable(QVariantMap document) {
    // The whole document is measured, because a shallow value written at a long field path can
    // still end up too deep.
    if (!nestedWithin(QVariant(document), ValueCodec::maxDepth)) fail(QStringLiteral("value nested too deeply"));
    return document;
}

}  // namespace

// The result points into data for a single segment and into holder for longer paths, so both must
// outlive its use. A stored null gives a non-null pointer; nullptr means the field is absent.
const QVariant* fieldAt(const QVariantMap& data, const QStringList& segments, QVariant& holder) {
    if (segments.isEmpty()) return nullptr;
    auto it = data.constFind(segments[0]);
    if (it == data.constEnd()) return nullptr;
    if (segments.size() == 1) return &*it;
    holder = *it;
    for (qsizetype i = 1; i < segments.size(); ++i) {
        if (holder.typeId() != QMetaType::QVariantMap) return nullptr;
        const QVariantMap m = holder.toMap();
        auto j = m.constFind(segments[i]);
        if (j == m.constEnd()) return nullptr;
        // Copied out because j points into m, which ends with this round of the loop.
        holder = *j;
    }
    return &holder;
}

QVariant fieldValue(const QVariantMap& data, const FieldPath& field) {
    QVariant holder;
    const QVariant* v = fieldAt(data, field.segments(), holder);
    return v ? *v : QVariant();
}

DocumentWrite::Result DocumentWrite::apply(const std::optional<QVariantMap>& current, const QDateTime& now) const {
    try {
        switch (kind) {
        case Kind::remove:
            // Neither error nor document: the delete succeeds whether or not the document existed.
            return {};
        case Kind::set: {
            QVariantMap out = current.value_or(QVariantMap());
            if (!options.isMerge()) {
                // Resolved against an empty base, so an increment in a replacing set stores its
                // operand and ignores the old number.
                out = resolve(QVariant(data), QVariant(), now).toMap();
            } else if (!options.hasFieldMask()) {
                mergeInto(out, data, now);
            } else {
                // Just the masked fields are written; other fields in data are ignored, and a
                // masked field that data lacks fails the write.
                for (const FieldPath& path : options.fields()) {
                    checkPath(path);
                    QVariant holder;
                    const QVariant* v = fieldAt(data, path.segments(), holder);
                    if (!v) fail(QStringLiteral("field '%1' is in the field mask but not in the data").arg(path.toString()));
                    writePath(out, path, *v, now);
                }
            }
            return {std::nullopt, storable(std::move(out))};
        }
        case Kind::update: {
            if (!current) return {makeCloudError(CloudErrorCode::notFound, QStringLiteral("no document to update")), std::nullopt};
            QVariantMap out = *current;
            // Keys come in sorted order, so "a" is applied before "a.b".
            for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
                const FieldPath path(it.key());
                checkPath(path);
                writePath(out, path, it.value(), now);
            }
            return {std::nullopt, storable(std::move(out))};
        }
        }
    } catch (const WriteFailure& f) {
        return {f.error, std::nullopt};
    }
    return {};
}

}  // namespace platform::cloud
