/*
 * Registers two hooks that bring in the web page module on demand: one makes a web page screen,
 * the other removes the stored web data. Both hold the same LoadedModule, so whichever is called
 * first loads the library and the other finds it done. When loading fails, the first hook answers
 * null and the second does nothing.
 */
#include "shell/WebPageModule.h"

#include "services/WebData.h"
#include "support/WLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QDebug>
#include <QLibrary>
#include <memory>
#include <mutex>

namespace tolva {

namespace {

struct LoadedModule {
    QString file;
    std::once_flag once;
    WebPageScreenMaker maker;
    std::function<void()> remover;

    // Loads the module once; false when it could not be loaded.
    bool load() {
        // A failed attempt counts as done too: the lambda returns normally, so later calls skip it
        // and find maker and remover still empty.
        std::call_once(once, [this] {
            // Never unloaded: the web engine cannot be.
            QLibrary library(file);
            library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
            const auto entry = reinterpret_cast<WebPageModuleEntry>(library.resolve(webPageModuleEntryName));
            if (!entry) {
                WLog("WKVC: cannot load the web page module: " + library.errorString());
                qWarning("tolva: cannot load the web page module: %s", qUtf8Printable(library.errorString()));
                return;
            }
            entry(&maker, &remover);
        });
        return maker && remover;
    }
};

}  // namespace

QString webPageModuleFile() { return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tolva-web.so")); }

void registerWebPageModule(const QString& file) {
    auto module = std::make_shared<LoadedModule>();
    module->file = file;
    setWebPageScreenMaker([module](const WebPageOptions& options) -> platform::ui::ViewController* {
        return module->load() ? module->maker(options) : nullptr;
    });
    setWebDataRemover([module] {
        if (module->load()) module->remover();
    });
}

}  // namespace tolva
