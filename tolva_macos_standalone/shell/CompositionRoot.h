#pragma once
// The one place that fills the hooks through which lower layers reach the
// services and screens above them. The program fills them once at start, in
// its context; a hook left unfilled is a feature not built yet, and the
// start-up lists those in one log line.

#include <QStringList>

namespace tolva {

class AppDelegate;

class CompositionRoot {
public:
    // Fills every hook of the current context whose service is built.
    static void compose();
    // The engine's own hooks, part of compose(): the filters' warm-up and the
    // event coordinator behind the operator's event choice. Tests that make
    // their own context without the whole composition take these too.
    static void installEngineHooks();
    // The hooks still on their unfilled default, as "Table.entry", in a
    // fixed order.
    static QStringList unfilledHooks();
    // The start-up of main(): compose(), the delegate's launch, then the log
    // line "CompositionRoot: unfilled hooks: <list>". Answers the launch's
    // answer.
    static bool startProgram(AppDelegate& delegate);
};

}  // namespace tolva
