#pragma once
// What the library reads of every stored action: its kind, under "type".
// Input and output records of each kind live in the ActionInput and
// ActionOutput namespaces; records that carry the kind or the outcome satisfy
// the ActionKeyedStruct and ActionResultStruct concepts.

#include "Actions/Core/Action.h"

#include <QJsonObject>
#include <concepts>
#include <optional>

namespace Actions {

namespace ActionInput {}
namespace ActionOutput {}

template <class T>
concept ActionKeyedStruct = requires(T t) {
    { t.type } -> std::convertible_to<Action::Types>;
    t.type = Action::Types();
};

template <class T>
concept ActionResultStruct = requires(const T t) {
    { t.result } -> std::convertible_to<Action::ActionResult>;
};

struct ActionKeyStruct {
    Action::Types type;

    QJsonObject toJson() const { return QJsonObject{{QStringLiteral("type"), Actions::toJson(type)}}; }
    static std::optional<ActionKeyStruct> fromJson(const QJsonObject& o) {
        auto t = actionTypesFromJson(o.value(QStringLiteral("type")));
        if (!t) return std::nullopt;
        return ActionKeyStruct{*t};
    }
};

}  // namespace Actions
