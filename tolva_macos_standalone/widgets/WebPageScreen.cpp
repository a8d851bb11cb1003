#include "widgets/WebPageScreen.h"

#include "support/WLog.h"

namespace tolva {
namespace {
WebPageScreenMaker& maker() {
    static WebPageScreenMaker m;
    return m;
}
std::function<void()>& webDataRemover() {
    static std::function<void()> r;
    return r;
}
}  // namespace

void setWebDataRemover(std::function<void()> remover) { webDataRemover() = std::move(remover); }

void removeAllWebData() {
    if (webDataRemover()) webDataRemover()();
}

void setWebPageScreenMaker(WebPageScreenMaker m) { maker() = std::move(m); }

platform::ui::ViewController* makeWebPageScreen(const WebPageOptions& options) {
    if (!maker()) {
        WLog("WKVC: no web engine registered for " + options.request.toString());
        return nullptr;
    }
    return maker()(options);
}

}  // namespace tolva
