#pragma once
#include "Actions/Core/Action.h"

#include <QByteArray>
#include <QUuid>

namespace Actions {

// Implemented by the library's user: rebuilds a stored action of a kind it
// knows from the whole file content and the uuid of the file name.
class ActionDeserializer {
public:
    virtual ~ActionDeserializer() = default;
    virtual ActionPtr deserialize(Action::Types type, const QByteArray& data, const QUuid& uuid) = 0;
};

}  // namespace Actions
