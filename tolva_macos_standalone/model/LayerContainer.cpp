/*
 * Holds one layer of any kind in a variant and picks the concrete kind at run time. Decoding
 * chooses the kind from the document's "type" and passes the whole document to that kind; encoding
 * and the common properties go through std::visit to whichever kind is held. The two free
 * functions walk a list of containers and pick out kinds with as<>().
 */
#include "model/LayerContainer.h"

#include "model/DocumentReader.h"

#include <algorithm>

namespace tolva {

const Layer& LayerContainer::value() const {
    // The spelled-out return type is needed because std::visit demands one result type for all
    // alternatives. The reference points into value_, so it must not outlive the container or a
    // change of its kind.
    return std::visit([](const auto& layer) -> const Layer& { return layer; }, value_);
}

Layer& LayerContainer::value() {
    return std::visit([](auto& layer) -> Layer& { return layer; }, value_);
}

LayerContainer LayerContainer::decode(const QVariantMap& document) {
    // There is no default case, so a compiler can warn when a new LayerType lacks one; a value
    // that matches no case falls through to the throw.
    switch (DocumentReader(document).required<LayerType>(QStringLiteral("type"))) {
    case LayerType::none: return NoneLayer::decode(document);
    case LayerType::color: return ColorLayer::decode(document);
    case LayerType::photo: return PhotoLayer::decode(document);
    case LayerType::video: return VideoLayer::decode(document);
    case LayerType::liveview: return LiveviewLayer::decode(document);
    case LayerType::media: return MediaLayer::decode(document);
    }
    throw DecodingError(DecodingError::Kind::dataCorrupted, QStringLiteral("type"));
}

QVariantMap LayerContainer::encode() const {
    return std::visit([](const auto& layer) { return layer.encode(); }, value_);
}

std::vector<qint64> mediaOrders(const std::vector<LayerContainer>& layers) {
    std::vector<qint64> orders;
    for (const LayerContainer& c : layers)
        if (const MediaLayer* m = c.as<MediaLayer>()) orders.push_back(m->order);
    // std::unique drops only neighbouring duplicates, so the sort has to come first: 2, 0, 2, 1
    // becomes 0, 1, 2, 2 and then 0, 1, 2.
    std::sort(orders.begin(), orders.end());
    orders.erase(std::unique(orders.begin(), orders.end()), orders.end());
    return orders;
}

QStringList layerStoragePaths(const std::vector<LayerContainer>& layers) {
    QStringList paths;
    for (const LayerContainer& layer : layers) {
        // Layers without a storage path are skipped, but a path used by two layers is listed
        // twice.
        if (const auto* photo = layer.as<PhotoLayer>(); photo && photo->storagePath) paths << *photo->storagePath;
        if (const auto* video = layer.as<VideoLayer>(); video && video->storagePath) paths << *video->storagePath;
    }
    return paths;
}

}  // namespace tolva
