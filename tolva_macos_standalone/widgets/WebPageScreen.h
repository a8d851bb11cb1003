#pragma once
// What callers of the in-app web page screen see: its capabilities, the
// delegates that hear page messages and navigation, and a maker. The screen
// itself runs on QtWebEngine in the tolvaweb library, which fills the maker
// (registerWebPageScreen()); code in this library creates it through
// makeWebPageScreen() and so links no web engine.

#include "platform/ui/ViewController.h"

#include <QColor>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

enum class WKCapability {
    showsBackForwardButtonsInNav,
    showsDoneButtonInNav,
    showsCancelButtonInNav,
    allowsNavigationGestures,
    showsOpenInBrowserInNav,
};

// A message a page posted to a registered handler name.
struct ScriptMessage {
    QString name;
    QVariant body;
    QUrl frameUrl;  // the page that posted it
};

class WKViewControllerMessageDelegate {
public:
    virtual ~WKViewControllerMessageDelegate() = default;
    virtual QStringList scriptMessageNames() const = 0;
    virtual void handleScriptMessage(const ScriptMessage& message) = 0;
};

struct NavigationAction {
    QUrl url;
    bool isMainFrame = true;
};

struct NavigationError {
    QString localizedDescription;
    QUrl failingUrl;
};

class WKViewControllerNavigationDelegate {
public:
    virtual ~WKViewControllerNavigationDelegate() = default;
    virtual void webViewControllerDidClose() = 0;
    // Answers whether the navigation may go ahead.
    virtual bool decidePolicyFor(const NavigationAction& action) = 0;
    virtual void didFailProvisionalNavigation(const NavigationError& error) = 0;
};

// A script the page gets at document creation, in its main frame only.
struct WebPageUserScript {
    QString name;
    QString source;
};

struct WebPageOptions {
    QUrl request;
    QList<WKCapability> capabilities{};
    std::optional<QColor> backgroundColor{};
    std::optional<bool> prefersStatusBarHidden{};
    std::weak_ptr<WKViewControllerMessageDelegate> messageDelegate{};
    std::weak_ptr<WKViewControllerNavigationDelegate> navigationDelegate{};
    std::optional<WebPageUserScript> userScript{};
    // Seconds until a page that has not loaded is given up; none: the
    // screen's own.
    std::optional<double> requestTimeout{};
};

using WebPageScreenMaker = std::function<platform::ui::ViewController*(const WebPageOptions&)>;
void setWebPageScreenMaker(WebPageScreenMaker maker);
// None when no web engine was registered (the screen then cannot be shown).
platform::ui::ViewController* makeWebPageScreen(const WebPageOptions& options);

// The entry of the web-page screens' module (shell/WebPageModule.h): fills
// the screen's maker and the web engine's data remover.
using WebPageModuleEntry = void (*)(WebPageScreenMaker* maker, std::function<void()>* remover);
inline constexpr const char* webPageModuleEntryName = "tolvaWebPageModule";

}  // namespace tolva
