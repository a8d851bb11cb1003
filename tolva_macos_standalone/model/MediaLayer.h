#pragma once
// A slot for one of the guest's media. The distinct orders of a record,
// ascending, stand for the guest's media in turn; equal orders show the same
// medium.

#include "model/Layer.h"
#include "model/LayerResizingBehavior.h"

namespace tolva {

struct MediaLayer : Layer {
    LayerResizingBehavior resizingBehavior = LayerResizingBehavior::none;
    qint64 order = 0;

    LayerType type() const override { return LayerType::media; }

    static MediaLayer decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const MediaLayer& o) const {
        return commonEqual(o) && resizingBehavior == o.resizingBehavior && order == o.order;
    }
};

}  // namespace tolva
