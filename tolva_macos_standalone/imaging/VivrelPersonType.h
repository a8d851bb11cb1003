#pragma once
// The kind of person an AI portrait is styled for.

#include <QString>
#include <optional>

namespace tolva {

enum class VivrelPersonType { boy, girl, man, woman };

inline QString rawValue(VivrelPersonType type) {
    switch (type) {
    case VivrelPersonType::boy: return QStringLiteral("boy");
    case VivrelPersonType::girl: return QStringLiteral("girl");
    case VivrelPersonType::man: return QStringLiteral("man");
    case VivrelPersonType::woman: return QStringLiteral("woman");
    }
    return {};
}

}  // namespace tolva
