#pragma once
// Runs the main loop until the predicate holds, for at most `seconds`.

#include <QCoreApplication>
#include <chrono>

namespace benchcommon {

template <class Pred>
bool spin(Pred pred, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace benchcommon
