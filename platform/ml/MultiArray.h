#pragma once
// A multi-dimensional array of numbers as a model gives it: element type,
// shape and strides (in elements) over one block of memory.
#include <QString>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform::ml {

class MultiArray {
public:
    // Raw values as the model format numbers them.
    enum class DataType : int32_t { float16 = 0x10010, float32 = 0x10020, float64 = 65600, int32 = 0x20020 };

    MultiArray() = default;
    // Zero-filled, with row-major strides.
    MultiArray(std::vector<int> shape, DataType type);

    DataType dataType() const { return type_; }
    const std::vector<int>& shape() const { return shape_; }
    const std::vector<int>& strides() const { return strides_; }
    size_t count() const;

    // The elements, when T matches the data type (uint16_t for float16).
    template <typename T>
    T* data() { return reinterpret_cast<T*>(bytes_.data()); }
    template <typename T>
    const T* data() const { return reinterpret_cast<const T*>(bytes_.data()); }

    // "[1, 256, 256]"
    QString shapeText() const;

private:
    DataType type_ = DataType::float32;
    std::vector<int> shape_;
    std::vector<int> strides_;
    std::vector<unsigned char> bytes_;
};

}  // namespace platform::ml
