#pragma once
// The shared alerts of the guest cards: "check your internet connection"
// with one OK that runs the given closure.

#include "platform/ui/ViewController.h"

#include <functional>

namespace tolva {

// Presents the alert from `screen`; its one "OK" (cancel style) runs `onOK`.
// Returns the alert (owned by the presentation).
platform::ui::ViewController* showCheckInternetAlert(platform::ui::ViewController* screen,
                                                     std::function<void()> onOK);

}  // namespace tolva
