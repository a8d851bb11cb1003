#pragma once
// A video file from cloud storage.

#include "model/Layer.h"

namespace tolva {

struct VideoLayer : Layer {
    std::optional<QString> storagePath;

    LayerType type() const override { return LayerType::video; }

    static VideoLayer decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const VideoLayer& o) const { return commonEqual(o) && storagePath == o.storagePath; }
};

}  // namespace tolva
