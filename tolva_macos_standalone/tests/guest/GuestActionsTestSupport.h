#pragma once
// What the actions screen, actions card and take-more tests share.

#include "guest/GuestExperienceActionsRoot.h"
#include "model/Event.h"
#include "model/Template.h"
#include "session/Current.h"

#include <QList>
#include <QObject>
#include <set>

namespace guestactionstest {

// A host of the actions screen that records each hand back.
class HostRecorder : public QObject, public tolva::GuestExperienceActionsRoot {
public:
    QList<bool> calls;
    void actionsScreenDone(bool force) override { calls << force; }
};

// The 600 x 400 template "t" ("Strip"), the only one cached.
inline tolva::Template cacheStripTemplate() {
    tolva::Template t;
    t.id = "t";
    t.name = "Strip";
    t.sizePixels = {600, 400};
    tolva::Template::setCache({{"t", t}});
    return t;
}

// The event "event-1" ("Gala" of tenant "tenant", gallery "gallery") whose
// guests may take these actions.
inline tolva::Event galaEvent(std::set<QString> actions) {
    tolva::Event e;
    e.id = "event-1";
    e.name = "Gala";
    e.tenantId = "tenant";
    e.galleryId = "gallery";
    e.settings.actions = std::move(actions);
    return e;
}

// Caches the event and makes it the current one.
inline void setCurrentEvent(const tolva::Event& e) {
    tolva::Event::cache()[*e.id] = e;
    tolva::Current::setEventId(*e.id);
}

}  // namespace guestactionstest
