#pragma once
// The archive form of universal values: a JSON object whose "type" names the
// value's class. Reading accepts only registered types; the exposure values
// of this library are registered from the start, and subclasses elsewhere
// register their own tags.

#include "Exvara/TWLUniversalPropertyValue.h"

#include <QByteArray>
#include <QJsonObject>
#include <functional>
#include <memory>

namespace Exvara {

class TWLValueArchive {
public:
    using Decoder = std::function<std::shared_ptr<TWLUniversalPropertyValue>(const QJsonObject& coder)>;

    static constexpr const char* TypeKey = "type";

    // A later registration of the same tag replaces the earlier one.
    static void registerType(const QString& tag, Decoder decoder);
    static bool isKnownType(const QString& tag);

    static QJsonObject archivedObject(const TWLUniversalPropertyValue& value);
    static QByteArray archivedData(const TWLUniversalPropertyValue& value);

    // None for malformed input, an unknown type tag or fields the type refuses.
    static std::shared_ptr<TWLUniversalPropertyValue> unarchivedObject(const QJsonObject& archive);
    static std::shared_ptr<TWLUniversalPropertyValue> unarchivedObject(const QByteArray& data);

    // As above, and none unless the value is a T.
    template <class T>
    static std::shared_ptr<T> unarchivedObjectOfClass(const QByteArray& data) {
        return std::dynamic_pointer_cast<T>(unarchivedObject(data));
    }
};

}  // namespace Exvara
