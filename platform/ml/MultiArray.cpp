/*
 * Lays out a zeroed block of memory for a given shape and element type, and counts and prints that
 * shape.
 */
#include "platform/ml/MultiArray.h"

#include <QStringList>

namespace platform::ml {

namespace {
size_t elementSize(MultiArray::DataType type)
{
    switch (type) {
    case MultiArray::DataType::float16: return 2;
    case MultiArray::DataType::float64: return 8;
    case MultiArray::DataType::float32:
    case MultiArray::DataType::int32: return 4;
    }
    return 4;
}
}  // namespace

MultiArray::MultiArray(std::vector<int> shape, DataType type) : type_(type), shape_(std::move(shape))
{
    strides_.assign(shape_.size(), 1);
    // Worked from the last dimension back: shape [1, 256, 256] gives strides [65536, 256, 1].
    for (int d = int(shape_.size()) - 2; d >= 0; --d) strides_[size_t(d)] = strides_[size_t(d) + 1] * shape_[size_t(d) + 1];
    bytes_.assign(count() * elementSize(type), 0);
}

size_t MultiArray::count() const
{
    // An empty shape counts as no elements, not as one scalar; a negative dimension counts as
    // zero.
    size_t n = shape_.empty() ? 0 : 1;
    for (int d : shape_) n *= size_t(std::max(d, 0));
    return n;
}

QString MultiArray::shapeText() const
{
    QStringList parts;
    for (int d : shape_) parts << QString::number(d);
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

}  // namespace platform::ml
