#pragma once
// A value that renders itself, compares, copies and archives itself. The
// camera library's universal values and the exposure values derive from it.

#include <QJsonObject>
#include <QString>
#include <memory>

namespace Exvara {

class TWLUniversalPropertyValue {
public:
    virtual ~TWLUniversalPropertyValue() = default;

    // Short text for logs.
    virtual QString succinctDescription() const = 0;
    // Text for people.
    virtual QString localizedDisplayValue() const = 0;
    virtual QString description() const { return succinctDescription(); }

    virtual bool isEqual(const TWLUniversalPropertyValue& other) const = 0;
    virtual std::shared_ptr<TWLUniversalPropertyValue> copy() const = 0;

    // The archive form: a type tag known to TWLValueArchive and the fields.
    virtual QString archiveTypeTag() const = 0;
    virtual void encodeWithCoder(QJsonObject& coder) const = 0;

protected:
    TWLUniversalPropertyValue() = default;
    TWLUniversalPropertyValue(const TWLUniversalPropertyValue&) = default;
    TWLUniversalPropertyValue& operator=(const TWLUniversalPropertyValue&) = default;
};

}  // namespace Exvara
