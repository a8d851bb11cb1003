#pragma once
// One value of a camera property: the camera's own representation, texts,
// and a common value that names it the same way on every camera.

#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>

namespace TarnwellCore {

class TWLPropertyValue {
public:
    static constexpr int64_t NoCommonValue = -1;

    virtual ~TWLPropertyValue() = default;
    virtual int64_t commonValue() const = 0;
    virtual QString localizedDisplayValue() const = 0;
    virtual QString stringValue() const = 0;
    // Handed back to the camera when the value is set.
    virtual QVariant opaqueValue() const = 0;

    // Object identity unless a value class says otherwise.
    virtual bool isEqual(const TWLPropertyValue& other) const { return this == &other; }
    virtual QString description() const { return stringValue(); }
};

using TWLPropertyValuePtr = std::shared_ptr<TWLPropertyValue>;

}  // namespace TarnwellCore
