/*
 * Maps raw device numbers to fixed log texts, one stateless switch for each kind of value. A
 * number outside the listed cases falls to the default, so an unexpected value still gives a
 * printable text. The fallback's spelling differs between the three functions.
 */
#include "support/CaptureDescriptions.h"

namespace tolva {

QString exposureModeDescription(int mode) {
    switch (mode) {
    case 0: return QStringLiteral("locked");
    case 1: return QStringLiteral("autoExpose");
    case 2: return QStringLiteral("continuousAutoExposure");
    case 3: return QStringLiteral("custom");
    default: return QStringLiteral("unknown");
    }
}

QString thermalStateDescription(int state) {
    switch (state) {
    case 0: return QStringLiteral("nominal");
    case 1: return QStringLiteral("fair");
    case 2: return QStringLiteral("serious");
    case 3: return QStringLiteral("CRITICAL");
    default: return QStringLiteral("unknown!");
    }
}

QString stabilizationModeDescription(int mode) {
    switch (mode) {
    // Here -1 is a value of its own and must not be treated as unknown.
    case -1: return QStringLiteral("auto");
    case 0: return QStringLiteral("off");
    case 1: return QStringLiteral("standard");
    case 2: return QStringLiteral("cinematic");
    case 3: return QStringLiteral("cinematicExtended");
    default: return QStringLiteral("UNKNOWN");
    }
}

}  // namespace tolva
