/*
 * Holds one shared maker and calls it to create web page screens; until setWebPageScreenMaker
 * stores one, makeWebPageScreen logs the request and returns null.
 */
#include "widgets/WebPageScreen.h"

#include "support/WLog.h"

namespace tolva {
namespace {
WebPageScreenMaker& maker() {
    static WebPageScreenMaker m;
    return m;
}
}  // namespace

void setWebPageScreenMaker(WebPageScreenMaker m) { maker() = std::move(m); }

platform::ui::ViewController* makeWebPageScreen(const WebPageOptions& options) {
    if (!maker()) {
        WLog("WKVC: no web engine registered for " + options.request.toString());
        return nullptr;
    }
    return maker()(options);
}

}  // namespace tolva
