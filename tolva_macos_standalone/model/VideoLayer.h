/*
 * Adds one optional storage path to the shared layer fields; two layers are equal when the shared
 * part and the path both match, and two unset paths count as matching.
 */
#pragma once
// A video file from cloud storage.

#include "model/Layer.h"

namespace tolva {

struct VideoLayer : LayerOfKind<VideoLayer, LayerType::video> {
    std::optional<QString> storagePath;

    void decodeOwn(const DocumentReader& r) { storagePath = r.optional<QString>(QStringLiteral("storagePath")); }
    void encodeOwn(DocumentWriter& w) const { w.setIfPresent(QStringLiteral("storagePath"), storagePath); }

    bool operator==(const VideoLayer& o) const { return commonEqual(o) && storagePath == o.storagePath; }
};

}  // namespace tolva
