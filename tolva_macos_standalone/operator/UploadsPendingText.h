#pragma once
// The action queue's pending uploads and their line: "No uploads pending",
// "%d uploads pending", or that with " (Paused)". Main thread.

#include <QString>
#include <utility>

namespace tolva {

std::pair<qint64, QString> uploadsPendingText();

}  // namespace tolva
