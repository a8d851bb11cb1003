/*
 * Groups consecutive frames into rows by their vertical centre, then shifts each row sideways to
 * the middle of the width.
 */
#include "widgets/ContentCenteringCollectionViewLayout.h"

namespace tolva {

// Needs at least one attribute, as the count minus one is unsigned. Two items of 50 in a width of
// 200 take 110, so they start at 45 and 105.
void CollectionViewRow::centre(double width) {
    double total = 0;
    for (const QRectF* a : attributes) total += a->width();
    double x = (width - (total + spacing * double(attributes.size() - 1))) * 0.5;
    for (QRectF* a : attributes) {
        a->moveLeft(x);
        x += a->width() + spacing;
    }
}

std::vector<QRectF> ContentCenteringCollectionViewLayout::layoutAttributes(std::vector<QRectF> frames,
                                                                           std::optional<double> collectionWidth) {
    std::vector<CollectionViewRow> rows;
    std::optional<double> lastCentre;
    for (QRectF& frame : frames) {
        if (!lastCentre || frame.center().y() != *lastCentre) rows.emplace_back();
        // The rows point into frames, which must not grow or shrink until they are centred.
        rows.back().attributes.push_back(&frame);
        lastCentre = frame.center().y();
    }
    for (CollectionViewRow& row : rows) row.centre(collectionWidth.value_or(0));
    return frames;
}

}  // namespace tolva
