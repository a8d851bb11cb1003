#pragma once
// Whether the display may sleep: while disabled, the desktop's screen saver
// is inhibited over D-Bus (org.freedesktop.ScreenSaver) where it runs.

namespace platform::ui {

class DisplaySleep {
public:
    static void setIdleTimerDisabled(bool disabled);
    static bool isIdleTimerDisabled();
    DisplaySleep() = delete;
};

}  // namespace platform::ui
