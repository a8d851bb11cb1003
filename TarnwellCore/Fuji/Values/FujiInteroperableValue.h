#pragma once
// A value that knows the bytes a Fujifilm camera takes for it. Exvara's four
// exposure kinds are written by FujiInterop::rawFujiValue instead.

#include <QByteArray>
#include <optional>

namespace TarnwellCore {

class FujiInteroperableValue {
public:
    virtual ~FujiInteroperableValue() = default;
    virtual std::optional<QByteArray> rawFujiValue() const = 0;
};

}  // namespace TarnwellCore
