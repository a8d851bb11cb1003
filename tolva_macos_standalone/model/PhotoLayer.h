#pragma once
// An image file from cloud storage, fitted into the frame.

#include "model/Layer.h"
#include "model/LayerResizingBehavior.h"

namespace tolva {

struct PhotoLayer : Layer {
    std::optional<QString> storagePath;
    LayerResizingBehavior resizingBehavior = LayerResizingBehavior::none;

    LayerType type() const override { return LayerType::photo; }

    static PhotoLayer decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const PhotoLayer& o) const {
        return commonEqual(o) && storagePath == o.storagePath && resizingBehavior == o.resizingBehavior;
    }
};

}  // namespace tolva
