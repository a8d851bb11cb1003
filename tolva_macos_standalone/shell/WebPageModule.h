#pragma once
// The web-page screens (QtWebEngine and the many libraries it pulls in) live
// in a module beside the program, loaded when a web page is first made or
// the web engine's stored data is first removed, so that the program's start
// does not wait for them.

#include "widgets/WebPageScreen.h"

#include <QString>
#include <functional>

namespace tolva {

// The module's file, beside the program.
QString webPageModuleFile();

// Makes makeWebPageScreen() and removeAllWebData() load `file` on their
// first call and go on with the module's own. A module that cannot be
// loaded is logged; no web page is then made and no web data removed.
void registerWebPageModule(const QString& file = webPageModuleFile());

}  // namespace tolva
