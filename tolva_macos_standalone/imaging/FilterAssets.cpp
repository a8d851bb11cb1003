/*
 * Finds a bundled file by exact name and wraps its bytes uncopied, so the table must outlive the
 * result.
 */
#include "imaging/FilterAssets.h"

namespace tolva {

std::optional<QByteArray> FilterAssetBundle::file(const QString& name) const {
    for (const FilterAssetFile& f : filterAssetFiles())
        if (name == QLatin1String(f.name))
            return QByteArray::fromRawData(reinterpret_cast<const char*>(f.data), qsizetype(f.size));
    return std::nullopt;
}

}  // namespace tolva
