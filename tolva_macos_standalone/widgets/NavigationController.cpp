/*
 * Reads the stack afresh on each question, so a push or pop changes the answers with nothing to
 * keep in step here. The two status bar overrides differ only in the question they pass to one
 * shared helper.
 */
#include "widgets/NavigationController.h"

namespace tolva {

platform::ui::PresentationStyle NavigationController::presentationStyle() const {
    const QList<ViewController*> stack = viewControllers();
    return stack.isEmpty() ? platform::ui::PresentationStyle::fullScreen : stack.first()->presentationStyle();
}

namespace {
// The top screen's own answer when it gives one, else the top screen.
template <class Ask>
platform::ui::ViewController* askTop(const QList<platform::ui::ViewController*>& stack, Ask ask) {
    // Also guards last(), which must not be called on an empty list.
    if (stack.isEmpty()) return nullptr;
    platform::ui::ViewController* top = stack.last();
    // A top screen that is itself a container can name a child, which then wins.
    if (platform::ui::ViewController* own = ask(top)) return own;
    return top;
}
}  // namespace

platform::ui::ViewController* NavigationController::childForStatusBarStyle() const {
    return askTop(viewControllers(), [](ViewController* top) { return top->childForStatusBarStyle(); });
}

platform::ui::ViewController* NavigationController::childForStatusBarHidden() const {
    return askTop(viewControllers(), [](ViewController* top) { return top->childForStatusBarHidden(); });
}

}  // namespace tolva
