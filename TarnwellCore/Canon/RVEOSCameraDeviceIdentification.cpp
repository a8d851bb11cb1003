/*
 * Sorts a Canon camera into families by looking for fixed marketing names inside its model string,
 * or at the end of it. Two helpers do the matching, the family tests are short word lists over
 * them, and the last two functions combine families into wider answers. Nothing is parsed or
 * stored. A short word also hits longer names that contain it, which is why several tests rule
 * names out first or match the suffix.
 */
#include "TarnwellCore/Canon/RVEOSCameraDeviceIdentification.h"

#include <initializer_list>

namespace TarnwellCore {

namespace {
bool containsAny(const QString& model, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (model.contains(QLatin1String(w), Qt::CaseInsensitive)) return true;
    return false;
}
bool endsWith(const QString& model, const char* word) { return model.endsWith(QLatin1String(word), Qt::CaseInsensitive); }
}  // namespace

bool RVEOSCameraDeviceIdentification::modelStringIsPowerShotOrIXUSSeries(const QString& model) {
    return containsAny(model, {"PowerShot", "IXUS", "ELPH"});
}

bool RVEOSCameraDeviceIdentification::modelStringIsIXUSSeries(const QString& model) {
    return containsAny(model, {"IXUS", "ELPH"});
}

bool RVEOSCameraDeviceIdentification::modelStringIsEOSRSeries(const QString& model) {
    if (containsAny(model, {"Rebel"})) return false;
    // The bare "EOS R" is tested as a suffix because, as a substring, it would hit names such as
    // "EOS Rebel". "EOS R5" also covers "EOS R50" and "EOS R5m2".
    return endsWith(model, "EOS R") ||
           containsAny(model, {"EOS Ra", "EOS RP", "EOS R6", "EOS R5", "EOS R3", "EOS R10", "EOS R7", "EOS R8",
                               "EOS R100", "EOS R50"});
}

bool RVEOSCameraDeviceIdentification::modelStringIsEOSR5MarkIISeries(const QString& model) {
    return modelStringIsEOSRSeries(model) && endsWith(model, "R5m2");
}

bool RVEOSCameraDeviceIdentification::modelStringIsEOSMSeries(const QString& model) {
    return containsAny(model, {"EOS M3", "EOS M200", "EOS M2", "EOS M100", "EOS M10", "EOS M5", "EOS M6", "EOS M50"}) ||
           endsWith(model, "EOS M");
}

bool RVEOSCameraDeviceIdentification::modelStringIsEOSM50Series(const QString& model) {
    return containsAny(model, {"EOS M50"});
}

bool RVEOSCameraDeviceIdentification::modelStringIsEOSM6MarkIISeries(const QString& model) {
    return containsAny(model, {"EOS M6 Mark II"});
}

// A suffix test, since "EOS M5" is also the start of "EOS M50".
bool RVEOSCameraDeviceIdentification::modelIsEOSM5MarkOneSeries(const QString& model) { return endsWith(model, "EOS M5"); }

bool RVEOSCameraDeviceIdentification::modelStringIs2000DSeries(const QString& model) {
    // "T7" is contained in "T7i", so without this check a T7i, which modelStringIs800DSeries
    // claims, would be counted here as well.
    if (containsAny(model, {"T7i", "T7s"})) return false;
    return containsAny(model, {"T7", "2000D", "1500D", "X90"});
}

bool RVEOSCameraDeviceIdentification::modelStringIs4000DSeries(const QString& model) {
    if (containsAny(model, {"T10i", "T10s"})) return false;
    return containsAny(model, {"T10", "4000D", "3000D"});
}

bool RVEOSCameraDeviceIdentification::modelStringIs1300DSeries(const QString& model) {
    // T6i and T6s belong to modelStringIs750DSeries, but the plain "T6" below would match them
    // too.
    if (containsAny(model, {"T6i", "T6s"})) return false;
    return containsAny(model, {"T6", "1300D", "X80"});
}

bool RVEOSCameraDeviceIdentification::modelStringIs200DSeries(const QString& model) {
    return containsAny(model, {"SL2", "200D", "X9"});
}

bool RVEOSCameraDeviceIdentification::modelStringIs250DSeries(const QString& model) {
    return containsAny(model, {"SL3", "250D", "X10"});
}

bool RVEOSCameraDeviceIdentification::modelStringIs750DSeries(const QString& model) {
    return containsAny(model, {"750D", "760D", "T6i", "T6s", "X8i", "8000D"});
}

bool RVEOSCameraDeviceIdentification::modelStringIs800DSeries(const QString& model) {
    return containsAny(model, {"800D", "77D", "T7i", "X9i", "9000D"});
}

bool RVEOSCameraDeviceIdentification::modelStringIs850DSeries(const QString& model) {
    return containsAny(model, {"850D", "T8i", "X10i"});
}

bool RVEOSCameraDeviceIdentification::modelRequiresSmallImageLiveViewFlag(const QString& model) {
    // The words here do not cover the whole EOS M family: "EOS M3" and "EOS M10" answer false, yet
    // true in modelStringIsEOSMSeries, so that call cannot replace this list.
    return modelStringIsPowerShotOrIXUSSeries(model) || modelStringIs1300DSeries(model) ||
           modelStringIs2000DSeries(model) || modelStringIs4000DSeries(model) ||
           containsAny(model, {"EOS M200", "EOS M100", "EOS M2", "EOS M5", "EOS M6", "M50"}) || endsWith(model, "EOS M");
}

bool RVEOSCameraDeviceIdentification::modelIsLowEndDevice(const QString& model) {
    return modelStringIsEOSMSeries(model) || modelStringIs1300DSeries(model) ||
           modelStringIsPowerShotOrIXUSSeries(model) || modelStringIs2000DSeries(model) ||
           modelStringIs4000DSeries(model);
}

}  // namespace TarnwellCore
