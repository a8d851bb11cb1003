#pragma once
// A slot for one of the guest's media. The distinct orders of a record,
// ascending, stand for the guest's media in turn; equal orders show the same
// medium.

#include "model/Layer.h"
#include "model/LayerResizingBehavior.h"

namespace tolva {

struct MediaLayer : LayerOfKind<MediaLayer, LayerType::media> {
    LayerResizingBehavior resizingBehavior = LayerResizingBehavior::none;
    qint64 order = 0;

    void decodeOwn(const DocumentReader& r) {
        resizingBehavior = r.required<LayerResizingBehavior>(QStringLiteral("resizingBehavior"));
        order = r.required<qint64>(QStringLiteral("order"));
    }
    void encodeOwn(DocumentWriter& w) const {
        w.set(QStringLiteral("resizingBehavior"), resizingBehavior);
        w.set(QStringLiteral("order"), order);
    }

    bool operator==(const MediaLayer& o) const {
        return commonEqual(o) && resizingBehavior == o.resizingBehavior && order == o.order;
    }
};

}  // namespace tolva
