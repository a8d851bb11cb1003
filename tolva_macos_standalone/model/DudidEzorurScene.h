#pragma once
// One scene (background) a guest may choose with a template.

#include <QHash>
#include <QVariantMap>
#include <optional>

namespace tolva {

struct DudidEzorurScene {
    QString storagePath;       // storage path, or "BUNDLED:" + a file of the program
    QString thumbStoragePath;
    std::optional<QString> _crop;  // "scene" or "photo"

    // The transparent scene that a template may offer ahead of its own.
    static DudidEzorurScene transparent();

    static DudidEzorurScene decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const DudidEzorurScene&) const = default;
};

size_t qHash(const DudidEzorurScene& scene, size_t seed = 0);

}  // namespace tolva
