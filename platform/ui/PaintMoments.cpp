/*
 * Collects named moments on the steady clock in one process-wide list, either noted directly or
 * taken when a watched widget first paints. Watches are served by an application event filter, and
 * each is dropped once it has recorded its moment. The lookups scan the list from the oldest
 * entry, and between() joins two of them into a duration. processStart() gives the process's start
 * on the same clock, so it can be compared with the recorded moments.
 */
#include "platform/ui/PaintMoments.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QFile>
#include <QWidget>
#include <algorithm>
#include <ctime>
#include <vector>
#include <unistd.h>

namespace platform::ui {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::deque<PaintMoment>& moments() {
    static std::deque<PaintMoment> list;
    return list;
}

// The list is bounded: past capacity the oldest moments are lost, and lookups no longer find them.
void record(const QString& name, SteadyClock::time_point at) {
    auto& list = moments();
    list.push_back({name, at});
    while (list.size() > PaintMoments::capacity) list.pop_front();
}

struct Watch {
    QPointer<QWidget> widget;
    QString name;
};

// Takes the moment at the first paint of a watched widget or of anything
// inside it (a widget covered by opaque children gets no paint of its own).
// Listens to the application only while a watch is pending.
class PaintWatcher : public QObject {
public:
    void add(QWidget* widget, const QString& name) {
        // Ended widgets go first, so the size test below sees only live watches.
        prune();
        for (Watch& w : watches_)
            if (w.widget == widget) {
                // Watching a widget again before it paints renames the pending watch, so it still
                // gives one moment.
                w.name = name;
                return;
            }
        watches_.push_back({widget, name});
        // A size of 1 means the list was empty before, so the filter goes in once, not with every
        // watch.
        if (watches_.size() == 1) qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        const auto* painted = static_cast<QWidget*>(watched);
        // One time is read for the whole pass, so nested watched widgets met by the same paint get
        // equal moments. The filter runs before the widget paints, so this marks the start of
        // painting.
        const auto now = SteadyClock::now();
        for (auto it = watches_.begin(); it != watches_.end();) {
            if (it->widget && (it->widget == painted || it->widget->isAncestorOf(painted))) {
                record(it->name, now);
                it = watches_.erase(it);
            } else {
                ++it;
            }
        }
        prune();
        return false;
    }

    void reset() {
        watches_.clear();
        qApp->removeEventFilter(this);
    }

private:
    // A widget deleted before it paints leaves a null pointer here; its watch goes without
    // recording anything.
    void prune() {
        watches_.erase(std::remove_if(watches_.begin(), watches_.end(), [](const Watch& w) { return !w.widget; }),
                       watches_.end());
        if (watches_.empty()) qApp->removeEventFilter(this);
    }

    std::vector<Watch> watches_;
};

PaintWatcher& watcher() {
    static PaintWatcher w;
    return w;
}

}  // namespace

void PaintMoments::watch(QWidget* widget, const QString& name) {
    if (!widget || name.isEmpty()) return;
    watcher().add(widget, name);
}

void PaintMoments::note(const QString& name) { record(name, SteadyClock::now()); }

std::deque<PaintMoment> PaintMoments::taken() { return moments(); }

// Moments are appended as they happen, so the first match is the earliest; one taken exactly at
// `since` counts.
std::optional<PaintMoment> PaintMoments::first(const QString& name, SteadyClock::time_point since) {
    for (const PaintMoment& m : moments())
        if (m.name == name && m.at >= since) return m;
    return std::nullopt;
}

void PaintMoments::clear() {
    moments().clear();
    watcher().reset();
}

std::optional<double> PaintMoments::between(const QString& from, const QString& to, SteadyClock::time_point since) {
    const auto start = first(from, since);
    if (!start) return std::nullopt;
    // The end is sought from the start onwards, so the result is not negative. With `from` at 2 s
    // and `to` at 1 s and 5 s, the answer is 3.
    const auto end = first(to, start->at);
    if (!end) return std::nullopt;
    return seconds(start->at, end->at);
}

SteadyClock::time_point PaintMoments::processStart() {
    // Worked out once and kept. If the process data cannot be read, the time of the first call
    // stands in for the start.
    static const SteadyClock::time_point start = [] {
        const SteadyClock::time_point now = SteadyClock::now();
        timespec boot{};
        QFile stat(QStringLiteral("/proc/self/stat"));
        if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || !stat.open(QIODevice::ReadOnly)) return now;
        const QByteArray text = stat.readAll();
        // Fields after the command name (which may hold spaces); the start
        // time is field 22, the 20th after the name.
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0) return now;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        bool ok = false;
        const qulonglong ticks = fields.size() > 19 ? fields[19].toULongLong(&ok) : 0;
        const long hz = sysconf(_SC_CLK_TCK);
        if (!ok || hz <= 0) return now;
        const double sinceBoot = double(boot.tv_sec) + double(boot.tv_nsec) / 1e9;
        // The start time is in clock ticks since boot: 12000 ticks at 100 per second are 120 s, so
        // at 123.5 s after boot the process is 3.5 s old.
        const double age = sinceBoot - double(ticks) / double(hz);
        // A negative age would put the start in the future.
        if (!(age >= 0)) return now;
        return now - std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(age));
    }();
    return start;
}

double PaintMoments::seconds(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace platform::ui
