#pragma once
// Runs the main loop until the predicate holds, for at most `seconds`; a
// camera's connection and disconnection waited for that way.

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

// Connects without flags; false when the connection fails or never ends.
template <class Camera>
bool connectAndWait(Camera& camera) {
    bool done = false, failed = false;
    camera.connectWithFlags({}, nullptr, nullptr, [&](const auto& error, const auto&) {
        failed = bool(error);
        done = true;
    });
    return spin([&] { return done; }) && !failed;
}

// Disconnects, answered on the main queue.
template <class Camera, class Queue>
void disconnectAndWait(Camera& camera, Queue mainQueue) {
    bool closed = false;
    camera.disconnect([&](const auto&) { closed = true; }, mainQueue);
    spin([&] { return closed; });
}

}  // namespace benchcommon
