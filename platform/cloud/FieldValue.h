#pragma once
// Write-time sentinels, placed as field values in setData/updateData data:
//   FieldValue::serverTimestamp()  the store's time of the write
//   FieldValue::increment(n)       the stored number plus n (n when absent or not a number)
//   FieldValue::deleteField()      removes the field (merging writes and updates only)
//   FieldValue::arrayUnion(list)   the stored list plus each element not yet in it
//                                  (the elements alone when the field holds no list)

#include <QMetaType>
#include <QVariant>

namespace platform::cloud {

class FieldValue {
public:
    enum class Kind { serverTimestamp, increment, deleteField, arrayUnion };

    static QVariant serverTimestamp();
    static QVariant increment(qint64 by);
    static QVariant increment(double by);
    static QVariant deleteField();
    static QVariant arrayUnion(const QVariantList& elements);

    // The sentinel held by value, if it is one.
    static const FieldValue* fromVariant(const QVariant& value);

    FieldValue() = default;
    Kind kind() const { return kind_; }
    // The operand: qint64 or double for an increment, a list for arrayUnion.
    const QVariant& operand() const { return operand_; }
    bool operator==(const FieldValue& o) const { return kind_ == o.kind_ && operand_ == o.operand_; }

private:
    FieldValue(Kind kind, QVariant operand) : kind_(kind), operand_(std::move(operand)) {}
    Kind kind_ = Kind::deleteField;
    QVariant operand_;
};

}  // namespace platform::cloud

Q_DECLARE_METATYPE(platform::cloud::FieldValue)
