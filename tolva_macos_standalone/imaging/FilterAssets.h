#pragma once
// The "FilterAssets" bundle: the lookup images of the numbered looks, made at
// build time from their definitions (imaging/lookassets).

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <optional>
#include <span>

namespace tolva {

struct FilterAssetFile {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

// Every file of the bundle (generated source).
std::span<const FilterAssetFile> filterAssetFiles();

class FilterAssetBundle {
public:
    // The file's bytes by its full name; none when the bundle has no such file.
    std::optional<QByteArray> file(const QString& name) const;
};

}  // namespace tolva
