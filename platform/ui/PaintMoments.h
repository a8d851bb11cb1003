#pragma once
// What a person in front of the screen sees, taken from the painting itself:
// a watched widget records the moment of the first frame that draws it (the
// first paint event, after it was watched, of it or of a widget inside it);
// input moments (a tap) are noted when they are handled. Main thread only.
// The list keeps the latest `capacity` moments, oldest first.

#include <QString>
#include <chrono>
#include <deque>
#include <optional>

class QWidget;

namespace platform::ui {

struct PaintMoment {
    QString name;
    std::chrono::steady_clock::time_point at;
};

class PaintMoments {
public:
    static constexpr size_t capacity = 256;

    // The next paint of `widget` records `name`; watching it again before
    // that paint replaces the name. Nothing is recorded once it is gone.
    static void watch(QWidget* widget, const QString& name);
    // Records `name` now.
    static void note(const QString& name);

    static std::deque<PaintMoment> taken();
    // The first recorded `name` at or after `since`, if any.
    static std::optional<PaintMoment> first(const QString& name,
                                            std::chrono::steady_clock::time_point since = {});
    // Forgets the moments and the pending watches.
    static void clear();
    // Seconds from the first `from` at or after `since` to the first `to`
    // after it; none when either is missing.
    static std::optional<double> between(const QString& from, const QString& to,
                                         std::chrono::steady_clock::time_point since = {});

    // The steady clock's reading when the process started (from the
    // kernel's record of it: clock-tick resolution).
    static std::chrono::steady_clock::time_point processStart();
    // Seconds from `from` to `to`.
    static double seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);
};

}  // namespace platform::ui
