#pragma once
// The asset store's local file of a storage path, as image processing asks
// for it. The asset store fills the lookup; until then nothing counts as
// downloaded. The lookup does its own hop onto the store's queue.

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace tolva {

class LocalAssetSeam {
public:
    using Lookup = std::function<std::optional<QUrl>(const QString& storagePath)>;
    // Replaces the lookup (an empty one: nothing downloaded).
    static void setLocalUrlLookup(Lookup lookup);
    static bool hasLookup();
    static std::optional<QUrl> localUrl(const QString& storagePath);
};

}  // namespace tolva
