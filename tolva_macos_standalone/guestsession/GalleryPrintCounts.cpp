/*
 * Keeps both print-count tables together in one slot of the current context, so the two accessors
 * reach the same pair while that context is current.
 */
#include "guestsession/GalleryPrintCounts.h"

#include "support/ContextSlots.h"

namespace tolva {

namespace {

struct GalleryPrintCounts {
    PrintCountTable byMediaId;
    PrintCountTable byAssetId;
};

GalleryPrintCounts& counts() { return ContextSlots::current().get<GalleryPrintCounts>(); }

}  // namespace

qint64 PrintCountTable::value(const QString& id) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(id);
    // The lookup uses find, so asking for an unknown id adds no entry.
    return it == counts_.end() ? 0 : it->second;
}

void PrintCountTable::add(const QString& id, qint64 increment) {
    std::lock_guard lock(mutex_);
    // A new id starts at 0, so a first add of 2 gives 2.
    counts_[id] += increment;
}

void PrintCountTable::set(const QString& id, qint64 count) {
    std::lock_guard lock(mutex_);
    counts_[id] = count;
}

PrintCountTable& printCountsByMediaId() { return counts().byMediaId; }
PrintCountTable& printCountsByAssetId() { return counts().byAssetId; }

}  // namespace tolva
