#pragma once
// Reads one answer of the Sony camera API: a transport error passes
// through; a body that is not JSON is a parse error; an "error" array of two
// or more members is the Sony error for its first member, with the
// response; a status of 300 or more without such an error is HTTP error
// 1011; an empty 2xx body is neither error nor response. A JSON array at
// the top is an empty response.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <optional>
#include <utility>

namespace TarnwellCore {

class TWLSonyAPIAnswer {
public:
    static std::pair<std::optional<platform::Error>, std::optional<QJsonObject>> interpret(
        int statusCode, const QByteArray& body, const std::optional<platform::Error>& transportError);
};

}  // namespace TarnwellCore
