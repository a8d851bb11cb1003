#pragma once
// Centres every row of a flow layout: items whose frames share a vertical
// centre form a row, and each row is laid out from x = (width - (items +
// spacings)) / 2 with 10 points between items.

#include <QRectF>
#include <optional>
#include <vector>

namespace tolva {

struct CollectionViewRow {
    std::vector<QRectF*> attributes;
    double spacing = 10;
    void centre(double collectionWidth);
};

class ContentCenteringCollectionViewLayout {
public:
    // The flow layout's frames, in order, made into centred rows; the
    // collection view's width (none without a collection view: 0).
    static std::vector<QRectF> layoutAttributes(std::vector<QRectF> frames, std::optional<double> collectionWidth);
};

}  // namespace tolva
