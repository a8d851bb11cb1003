#pragma once
// One layer of any kind, as the records keep them. In documents it is the
// layer's own keyed object, whose "type" names the kind.

#include "model/ColorLayer.h"
#include "model/LiveviewLayer.h"
#include "model/MediaLayer.h"
#include "model/NoneLayer.h"
#include "model/PhotoLayer.h"
#include "model/VideoLayer.h"

#include <QStringList>
#include <variant>
#include <vector>

namespace tolva {

class LayerContainer {
public:
    using Value = std::variant<NoneLayer, ColorLayer, PhotoLayer, VideoLayer, LiveviewLayer, MediaLayer>;

    LayerContainer() = default;
    template <class L, class = std::enable_if_t<std::is_base_of_v<Layer, std::decay_t<L>>>>
    LayerContainer(L&& layer) : value_(std::forward<L>(layer)) {}  // NOLINT: a layer is a container

    // The common properties, whatever the kind.
    const Layer& value() const;
    Layer& value();
    LayerType type() const { return value().type(); }

    // The concrete record, when the layer is of that kind.
    template <class L>
    const L* as() const { return std::get_if<L>(&value_); }
    template <class L>
    L* as() { return std::get_if<L>(&value_); }

    const Value& variant() const { return value_; }

    static LayerContainer decode(const QVariantMap& document);
    QVariantMap encode() const;

    bool operator==(const LayerContainer& o) const { return value_ == o.value_; }

private:
    Value value_;
};

// The distinct `order` values of the media layers, ascending: the guest's
// media in turn.
std::vector<qint64> mediaOrders(const std::vector<LayerContainer>& layers);

// The photo and video layers' storage paths, in layer order.
QStringList layerStoragePaths(const std::vector<LayerContainer>& layers);

}  // namespace tolva
