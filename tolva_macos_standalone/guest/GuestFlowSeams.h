#pragma once
// Entries the composition root fills with the pre-launch check for screens
// that make it or load a session's preview through it. Each logs and makes
// nothing until filled; they belong to the current context.

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QWidget;
namespace platform::ui {
class ViewController;
}

namespace tolva {

class GuestSession;
class LongPressRecognizer;

struct GuestFlowSeams {
    using ViewController = platform::ui::ViewController;
    static GuestFlowSeams& shared();
    GuestFlowSeams();

    // The pre-launch check screen; it calls `closed` when it closes.
    std::function<ViewController*(std::function<void()> closed)> makeEventRehydrationScreen;
    // Offers to bring the event's assets up to date over `presenter`, when
    // they are stale.
    std::function<void(ViewController* presenter, QList<QPointer<LongPressRecognizer>> longPresses,
                       std::function<void()> closeHomeCard)>
        presentRehydrationIfNeeded;
    // Loads the session's preview into `into`; the completion (main queue)
    // gets the content view.
    std::function<void(std::shared_ptr<GuestSession> session, QWidget* into,
                       std::function<void(QWidget* content)> completion)>
        loadSessionPreview;
};

}  // namespace tolva
