// The entry of the web-page screens' module, which the program loads on
// first use (shell/WebPageModule.h).
#include "web/WKViewController.h"
#include "widgets/WebPageScreen.h"

extern "C" Q_DECL_EXPORT void tolvaWebPageModule(tolva::WebPageScreenMaker* maker, std::function<void()>* remover) {
    *maker = tolva::webEnginePageScreenMaker();
    *remover = tolva::webEngineDataRemover();
}
