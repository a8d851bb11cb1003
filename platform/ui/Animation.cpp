/*
 * Animates the opacity, frame and transform of widgets. For each widget it keeps model values,
 * which the setters change at once, and shown values, which exist while a move runs. A setter
 * called inside animate records a track from the shown to the new value; outside, it applies the
 * value directly. A timer calls advanceAnimations, which shows the values in between, finishes
 * ended tracks by falling back to the model, and then runs due completions. All of this shares one
 * engine and belongs on the main thread.
 */
#include "platform/ui/Animation.h"
#include "platform/ui/AnimationLoop.h"
#include "platform/ui/AnimationRemoval.h"

#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace platform::ui {
namespace {

enum class Property { alpha, frame, transform };

// A track's target fills in just the member that matches its property; the others keep their
// defaults and must not be read.
struct Value {
    double alpha = 1;
    QRectF frame;
    Transform transform;
};

// One animate call. Its tracks and the engine's list share it, so it outlives whichever lets go
// first.
struct Group {
    std::function<void()> completion;
    Clock::TimePoint end;
    std::uint64_t sequence = 0;
    Clock::TimerId timer = 0;
    // Keeps the completion from running twice. If a block's moves are removed while its changes
    // still run, the completion is posted then, and animate lists the group afterwards;
    // advanceAnimations drops it at its end time without another call.
    bool done = false;
    // A step of an endless loop.
    bool loop = false;
};

struct Track {
    QPointer<QWidget> view;
    Property property;
    Value from;
    Value to;
    bool started = false;
    Clock::TimePoint start;
    Clock::TimePoint end;
    Curve curve;
    std::shared_ptr<Group> group;
};

struct ViewState {
    double alpha = 1;
    // Unset until setFrame or setTransform is called; until then the widget's own geometry serves
    // as the model frame.
    std::optional<QRect> frame;
    Transform transform;
    // Shown values while a move runs.
    std::optional<double> shownAlpha;
    std::optional<QRectF> shownFrame;
    std::optional<Transform> shownTransform;
};

struct Recording {
    double duration;
    double delay;
    Curve curve;
    std::shared_ptr<Group> group;
};

struct Engine {
    std::map<const QWidget*, ViewState> states;
    std::vector<Track> tracks;
    std::vector<std::shared_ptr<Group>> groups;
    // A stack, because animate calls can nest: setters use the innermost block.
    std::vector<Recording> recording;
    int withoutAnimation = 0;
    int loopSteps = 0;
    std::uint64_t nextSequence = 0;
    QTimer* timer = nullptr;
};

Engine& engine() {
    static Engine e;
    return e;
}

void stopTimerWhenIdle() {
    auto& e = engine();
    if (e.tracks.empty() && e.groups.empty() && e.timer) e.timer->stop();
}

// A block whose every move was taken away is over: its Clock entry goes and
// its completion runs now (on the main queue), not when its time would have
// passed.
void endBlocksLeftWithoutMoves(const std::vector<Track>& gone) {
    auto& e = engine();
    for (const auto& t : gone) {
        const auto& g = t.group;
        // Several removed tracks can share a group, and the first one seen settles it for the
        // rest.
        if (!g || g->done) continue;
        if (std::any_of(e.tracks.begin(), e.tracks.end(), [&](const Track& o) { return o.group == g; })) continue;
        g->done = true;
        Clock::shared().cancel(g->timer);
        e.groups.erase(std::remove(e.groups.begin(), e.groups.end(), g), e.groups.end());
        // Posted rather than called, because the caller may be in the middle of destroying a
        // widget.
        if (g->completion) DispatchQueue::main()->async(std::move(g->completion));
    }
    stopTimerWhenIdle();
}

// The first lookup creates the entry and hooks up its removal. The map is keyed by address, so an
// entry must go with its widget, or a later widget at the same address would inherit its values.
ViewState& state(const QWidget* view) {
    auto& e = engine();
    auto it = e.states.find(view);
    if (it == e.states.end()) {
        it = e.states.emplace(view, ViewState{}).first;
        QObject::connect(view, &QObject::destroyed, [view] {
            auto& e = engine();
            e.states.erase(view);
            // The moves of a view that is gone end with it, and so does a
            // block left without moves. A widget tells before its pointers
            // are cleared.
            const auto split = std::stable_partition(e.tracks.begin(), e.tracks.end(), [view](const Track& t) {
                return t.view && t.view.data() != view;
            });
            std::vector<Track> gone(split, e.tracks.end());
            e.tracks.erase(split, e.tracks.end());
            endBlocksLeftWithoutMoves(gone);
        });
    }
    return it->second;
}

double shownAlphaOf(const QWidget* view) {
    const auto& s = state(view);
    return s.shownAlpha.value_or(s.alpha);
}

Transform shownTransformOf(const QWidget* view) {
    const auto& s = state(view);
    return s.shownTransform.value_or(s.transform);
}

QRectF modelFrameOf(const QWidget* view) {
    const auto& s = state(view);
    return s.frame ? QRectF(*s.frame) : QRectF(view->geometry());
}

QRectF shownFrameOf(const QWidget* view) {
    const auto& s = state(view);
    return s.shownFrame.value_or(modelFrameOf(view));
}

// Sets the look alone and leaves the stored values to the callers. A graphics effect of another
// kind is replaced when the view turns translucent, as a widget holds one effect at a time.
void applyAlpha(QWidget* view, double a) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (a >= 1.0) {
        // An opaque view paints without an effect: effects nested in an
        // effect's view paint nothing on a real display.
        if (effect) view->setGraphicsEffect(nullptr);
        view->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::clamp(a, 0.0, 1.0));
    // A nearly invisible view lets mouse events pass to what lies beneath, also in the middle of a
    // fade.
    view->setAttribute(Qt::WA_TransparentForMouseEvents, a < 0.01);
}

// The transform is laid over the frame here, so a move of either one has to come through this
// function.
void applyGeometry(QWidget* view) {
    const QRectF shown = shownTransformOf(view).apply(shownFrameOf(view));
    view->setGeometry(shown.toRect());
}

// At half time easeIn gives 0.25, easeOut 0.75, and linear and easeInOut 0.5.
double progress(Curve curve, double t) {
    static const QEasingCurve in(QEasingCurve::InQuad), out(QEasingCurve::OutQuad), inOut(QEasingCurve::InOutQuad);
    switch (curve) {
    case Curve::linear: return t;
    case Curve::easeIn: return in.valueForProgress(t);
    case Curve::easeOut: return out.valueForProgress(t);
    case Curve::easeInOut: return inOut.valueForProgress(t);
    }
    return t;
}

Value shownValue(QWidget* view) { return {shownAlphaOf(view), shownFrameOf(view), shownTransformOf(view)}; }

// Writes shown values and never the model. The view must be alive, which advanceAnimations checks
// first.
void show(Track& t, double p) {
    auto& s = state(t.view);
    const auto mix = [p](double a, double b) { return a + (b - a) * p; };
    switch (t.property) {
    case Property::alpha:
        s.shownAlpha = mix(t.from.alpha, t.to.alpha);
        applyAlpha(t.view, *s.shownAlpha);
        break;
    case Property::frame:
        s.shownFrame = QRectF(mix(t.from.frame.x(), t.to.frame.x()), mix(t.from.frame.y(), t.to.frame.y()),
                              mix(t.from.frame.width(), t.to.frame.width()),
                              mix(t.from.frame.height(), t.to.frame.height()));
        applyGeometry(t.view);
        break;
    case Property::transform:
        s.shownTransform = Transform{mix(t.from.transform.scale, t.to.transform.scale),
                                     mix(t.from.transform.tx, t.to.transform.tx),
                                     mix(t.from.transform.ty, t.to.transform.ty)};
        applyGeometry(t.view);
        break;
    }
}

// Lands on the model value, not on the track's target. The setter stored that value when the move
// was recorded, so a move removed halfway jumps to its end.
void finish(Track& t) {
    if (!t.view) return;
    auto& s = state(t.view);
    switch (t.property) {
    case Property::alpha:
        s.shownAlpha.reset();
        applyAlpha(t.view, s.alpha);
        break;
    case Property::frame:
        s.shownFrame.reset();
        applyGeometry(t.view);
        break;
    case Property::transform:
        s.shownTransform.reset();
        applyGeometry(t.view);
        break;
    }
}

void ensureTimer() {
    auto& e = engine();
    if (!e.timer) {
        e.timer = new QTimer;
        e.timer->setInterval(16);
        QObject::connect(e.timer, &QTimer::timeout, [] { advanceAnimations(); });
    }
    if (!e.timer->isActive()) e.timer->start();
}

// Stops a running move of the same property; the view keeps what it shows.
void dropTrack(const QWidget* view, Property property) {
    auto& tracks = engine().tracks;
    // The replaced move's group stays listed, so its completion still waits for the block's end
    // time.
    tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                                [&](const Track& t) { return t.view == view && t.property == property; }),
                 tracks.end());
}

// Returns true when the change became a track, and false when the caller has to apply it itself. A
// surrounding performWithoutAnimation wins over any open animate block.
bool record(QWidget* view, Property property, const Value& to) {
    auto& e = engine();
    if (e.recording.empty() || e.withoutAnimation > 0) {
        dropTrack(view, property);
        auto& s = state(view);
        if (property == Property::alpha) s.shownAlpha.reset();
        if (property == Property::frame) s.shownFrame.reset();
        if (property == Property::transform) s.shownTransform.reset();
        return false;
    }
    const Recording& r = e.recording.back();
    Track t;
    t.view = view;
    t.property = property;
    // Starting from the shown value avoids a jump when a move is interrupted: a fade from 1 to 0
    // reversed at 0.4 goes on from 0.4.
    t.from = shownValue(view);
    t.to = to;
    const auto now = Clock::shared().now();
    t.start = now + seconds(r.delay);
    t.end = t.start + seconds(r.duration);
    t.curve = r.curve;
    t.group = r.group;
    // Until the move starts the view keeps showing what it shows now.
    auto& s = state(view);
    if (property == Property::alpha) s.shownAlpha = t.from.alpha;
    if (property == Property::frame) s.shownFrame = t.from.frame;
    if (property == Property::transform) s.shownTransform = t.from.transform;
    // Has to come before the push, or it would remove the new track as well.
    dropTrack(view, property);
    e.tracks.push_back(t);
    return true;
}

}  // namespace

// Scales about the centre, then shifts. A 100 by 50 frame at the origin with scale 0.5 and tx 10
// becomes 50 by 25 at x = 50 - 25 + 10 = 35, y = 25 - 12.5 = 12.5.
QRectF Transform::apply(const QRectF& frame) const {
    const QPointF c = frame.center();
    const double w = frame.width() * scale, h = frame.height() * scale;
    return QRectF(c.x() - w / 2 + tx, c.y() - h / 2 + ty, w, h);
}

void animate(double duration, double delay, Curve curve, const std::function<void()>& changes,
             std::function<void()> completion) {
    assertOnMain();
    auto& e = engine();
    auto group = std::make_shared<Group>();
    group->completion = std::move(completion);
    // Numbered before the changes run, so an outer block sorts ahead of the blocks nested in it
    // when they end at the same time.
    group->sequence = e.nextSequence++;
    group->end = Clock::shared().now() + seconds(delay + duration);
    group->loop = e.loopSteps > 0;
    e.recording.push_back({duration, delay, curve, group});
    if (changes) changes();
    engine().recording.pop_back();
    // Listed even if the changes recorded no move, so the completion still runs once the delay and
    // duration have passed.
    engine().groups.push_back(group);
    // The block's end also posts an advance of its own, besides the regular ticks.
    group->timer =
        Clock::shared().schedule(group->end, [] { DispatchQueue::main()->async([] { advanceAnimations(); }); });
    ensureTimer();
}

void animateLoopStep(double duration, double delay, Curve curve, const std::function<void()>& changes,
                     std::function<void()> completion) {
    // animate reads this count when it makes a group, so blocks nested in the changes are marked
    // as loop steps too.
    ++engine().loopSteps;
    animate(duration, delay, curve, changes, std::move(completion));
    --engine().loopSteps;
}

void performWithoutAnimation(const std::function<void()>& changes) {
    // A counter rather than a flag, so that an inner call ending does not switch animation back on
    // for the outer one.
    ++engine().withoutAnimation;
    changes();
    --engine().withoutAnimation;
}

void setAlpha(QWidget* view, double a) {
    Value to;
    to.alpha = a;
    // The move starts from what is shown, so the model value changes after.
    const bool animated = record(view, Property::alpha, to);
    state(view).alpha = a;
    if (!animated) applyAlpha(view, a);
}

// During a fade from 1 to 0 this is already 0, while displayedAlpha gives the value on screen.
double alpha(const QWidget* view) { return state(view).alpha; }
double displayedAlpha(const QWidget* view) { return shownAlphaOf(view); }

void setFrame(QWidget* view, const QRect& f) {
    // The reference survives the lookups inside record, because a std::map does not move its
    // entries.
    auto& s = state(view);
    Value to;
    to.frame = f;
    const bool animated = record(view, Property::frame, to);
    s.frame = f;
    if (!animated) applyGeometry(view);
}

QRect frame(const QWidget* view) { return modelFrameOf(view).toRect(); }

void setTransform(QWidget* view, const Transform& t) {
    auto& s = state(view);
    // Fixes the untransformed frame before the geometry changes. Otherwise the scaled geometry
    // would become the next base: scaling a width of 100 by 0.5 twice would give 25 instead of 50.
    if (!s.frame) s.frame = view->geometry();
    Value to;
    to.transform = t;
    const bool animated = record(view, Property::transform, to);
    s.transform = t;
    if (!animated) applyGeometry(view);
}

Transform transform(const QWidget* view) { return state(view).transform; }
QRectF displayedFrame(const QWidget* view) { return shownTransformOf(view).apply(shownFrameOf(view)); }

std::optional<AnimationParameters> currentAnimationParameters() {
    const auto& e = engine();
    if (e.recording.empty() || e.withoutAnimation > 0) return std::nullopt;
    const auto& r = e.recording.back();
    return AnimationParameters{r.duration, r.delay, r.curve};
}

double curveValue(Curve curve, double t) { return progress(curve, std::clamp(t, 0.0, 1.0)); }

void removeAnimations(QWidget* view, bool alpha, bool frame, bool transform) {
    assertOnMain();
    auto& e = engine();
    const auto removed = [&](const Track& t) {
        if (t.view != view) return false;
        switch (t.property) {
        case Property::alpha: return alpha;
        case Property::frame: return frame;
        case Property::transform: return transform;
        }
        return false;
    };
    std::vector<Track> gone;
    auto split = std::stable_partition(e.tracks.begin(), e.tracks.end(), [&](const Track& t) { return !removed(t); });
    gone.assign(split, e.tracks.end());
    // Taken out of the shared list before finishing, because a geometry change can set off
    // handlers that record new moves.
    e.tracks.erase(split, e.tracks.end());
    for (auto& t : gone) finish(t);
    endBlocksLeftWithoutMoves(gone);
}

int runningAnimationCount() {
    const auto& tracks = engine().tracks;
    return int(std::count_if(tracks.begin(), tracks.end(), [](const Track& t) { return !t.view.isNull(); }));
}

int runningFiniteAnimationCount() {
    const auto& tracks = engine().tracks;
    return int(std::count_if(tracks.begin(), tracks.end(),
                             [](const Track& t) { return !t.view.isNull() && !(t.group && t.group->loop); }));
}

// Drops everything without running completions. Model values stay, and the widgets are not
// repainted from them: each keeps its current look until something is applied to it again.
void resetAnimations() {
    assertOnMain();
    auto& e = engine();
    for (auto& g : e.groups) Clock::shared().cancel(g->timer);
    e.tracks.clear();
    e.groups.clear();
    e.recording.clear();
    e.withoutAnimation = 0;
    e.loopSteps = 0;
    for (auto& [view, s] : e.states) {
        s.shownAlpha.reset();
        s.shownFrame.reset();
        s.shownTransform.reset();
    }
    if (e.timer) e.timer->stop();
}

void advanceAnimations() {
    auto& e = engine();
    const auto now = Clock::shared().now();
    for (auto& t : e.tracks) {
        if (!t.view || now < t.start) continue;
        if (!t.started) {
            t.started = true;
            // Moves begin from what is shown when they start.
            const Value shown = shownValue(t.view);
            t.from.alpha = shown.alpha;
            t.from.frame = shown.frame;
            t.from.transform = shown.transform;
        }
        const double span = std::chrono::duration<double>(t.end - t.start).count();
        // A move without duration counts as complete at once, which also avoids dividing by zero.
        // Halfway through an easeIn fade from 1 to 0, p is 0.5, the curve gives 0.25 and the view
        // shows 0.75.
        const double p = span <= 0 ? 1.0 : std::clamp(std::chrono::duration<double>(now - t.start).count() / span, 0.0, 1.0);
        // A complete move is left to finish below, which sets the exact model value.
        if (p < 1.0) show(t, progress(t.curve, p));
    }
    std::vector<Track> ended;
    auto split = std::stable_partition(e.tracks.begin(), e.tracks.end(),
                                       [now](const Track& t) { return t.view && now < t.end; });
    // Tracks whose view is gone land here too, and finish skips them.
    ended.assign(split, e.tracks.end());
    e.tracks.erase(split, e.tracks.end());
    for (auto& t : ended) finish(t);

    // Due groups are copied out and unlisted before any completion runs, since a completion may
    // call animate and change the list.
    std::vector<std::shared_ptr<Group>> due;
    for (auto& g : e.groups)
        if (!g->done && g->end <= now) due.push_back(g);
    // Completions run in order of end time, even when one late tick finds several due.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a->end != b->end ? a->end < b->end : a->sequence < b->sequence;
    });
    e.groups.erase(std::remove_if(e.groups.begin(), e.groups.end(), [now](const auto& g) { return g->end <= now; }),
                   e.groups.end());
    for (auto& g : due) {
        g->done = true;
        if (g->completion) g->completion();
    }
    // Comes after the completions, so the timer keeps going if one of them started a new
    // animation.
    stopTimerWhenIdle();
}

}  // namespace platform::ui
