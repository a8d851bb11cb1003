#pragma once
// What the tests that run the program's start-up with the seed share: a
// bounded main-loop wait and the seeded event's cell on the dashboard.

#include "operator/DashboardViewController.h"
#include "operator/EventTableViewCell.h"
#include "operator/EventTableViewController.h"
#include "services/AppState.h"
#include "shell/RootViewController.h"
#include "testsupport/MainLoop.h"

#include <functional>

namespace seededlaunch {

// Runs the main loop until `done`, for at most `ms` of real time (the
// service, the store, the camera and the uploads answer on their threads).
inline bool runUntil(const std::function<bool()>& done, int ms = 90000) { return testsupport::spinUntil(done, ms); }

inline bool at(const std::optional<tolva::AppState>& state, tolva::AppState::Case kind) {
    return state && state->kind() == kind;
}

// The dashboard once it lists the seeded event, and that event's cell.
inline bool waitForSeededEvent(tolva::RootViewController* root, tolva::DashboardViewController*& dashboard,
                               tolva::EventTableViewCell*& cell) {
    return runUntil([&] {
        dashboard = qobject_cast<tolva::DashboardViewController*>(root->current.data());
        if (!dashboard || !dashboard->eventTVC) return false;
        for (tolva::EventTableViewCell* c : dashboard->eventTVC->cells())
            if (c->eventId == QStringLiteral("seed-event")) cell = c;
        return cell != nullptr;
    });
}

}  // namespace seededlaunch
