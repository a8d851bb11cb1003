#pragma once
// A cross-dissolve transition of a view: the view as it is now fades out over
// the view as `changes` leave it, over `duration` seconds.

#include <QWidget>
#include <functional>

namespace tolva {

void crossDissolve(QWidget* view, double duration, const std::function<void()>& changes);

}  // namespace tolva
