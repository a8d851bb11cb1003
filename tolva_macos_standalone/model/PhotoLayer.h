/*
 * Describes a layer that shows a stored image. decodeOwn and encodeOwn handle just the two fields
 * added here and leave the common ones to the base.
 */
#pragma once
// An image file from cloud storage, fitted into the frame.

#include "model/Layer.h"
#include "model/LayerResizingBehavior.h"

namespace tolva {

struct PhotoLayer : LayerOfKind<PhotoLayer, LayerType::photo> {
    // Empty when the document names no image; encoding then leaves the key out.
    std::optional<QString> storagePath;
    LayerResizingBehavior resizingBehavior = LayerResizingBehavior::none;

    void decodeOwn(const DocumentReader& r) {
        storagePath = r.optional<QString>(QStringLiteral("storagePath"));
        resizingBehavior = r.required<LayerResizingBehavior>(QStringLiteral("resizingBehavior"));
    }
    void encodeOwn(DocumentWriter& w) const {
        w.setIfPresent(QStringLiteral("storagePath"), storagePath);
        w.set(QStringLiteral("resizingBehavior"), resizingBehavior);
    }

    // Compares the common layer fields first, then both fields declared here.
    bool operator==(const PhotoLayer& o) const {
        return commonEqual(o) && storagePath == o.storagePath && resizingBehavior == o.resizingBehavior;
    }
};

}  // namespace tolva
