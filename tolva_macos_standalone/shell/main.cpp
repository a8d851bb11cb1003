// The program: the Qt application, its context, the start-up and the event loop.
#include "services/AppContext.h"
#include "shell/AppDelegate.h"
#include "shell/ProgramStart.h"
#include "shell/CompositionRoot.h"
#include "assets/DownloadManager.h"
#include "backend/EmbeddedBackend.h"
#include "platform/cloud/ConfigurationError.h"
#include "services/GoogleEnvSwitcher.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/ui/Keyboard.h"
#include "shell/WebPageModule.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    tolva::prepareProgramProcess();
    // The web engine shares its GL contexts with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // A touch kiosk has no keyboard: text fields bring up the on-screen one.
    // The application object reads this when it is made.
    qputenv("QT_IM_MODULE", "qtvirtualkeyboard");
    QApplication app(argc, argv);
    tolva::registerWebPageModule();
    QCoreApplication::setApplicationName("tolva");
    QCoreApplication::setOrganizationName("");
    tolva::makeProgramFoldersPrivate();
    tolva::AppContext context(tolva::programContextOptions());
    // Without its built-in assets the program does not start.
    if (const auto problem = tolva::DownloadManager::makeShared()) {
        std::fprintf(stderr, "tolva: %s\n", qUtf8Printable(*problem));
        return 1;
    }
    tolva::AppDelegate delegate;
    // "--service ADDRESS:PORT" joins a backend service; a service or
    // environment file that cannot be read stops the start with its reason.
    try {
        tolva::GoogleEnvSwitcher::applyServiceArgument(QCoreApplication::arguments());
        if (!tolva::CompositionRoot::startProgram(delegate)) return 1;
    } catch (const platform::cloud::ConfigurationError& e) {
        std::fprintf(stderr, "tolva: %s\n", e.what());
        return 2;
    }
    // The backend on loopback, before any request leaves the event loop.
    const auto backend = tolva::EmbeddedBackend::start();
    const int code = app.exec();
    // Movies and pictures still being made finish while the program's state
    // is there for them (within a bound: a quit is never held up for long).
    platform::DispatchQueue::settleBackgroundWork(std::chrono::seconds(10));
    // What the program keeps for the whole process ends before static objects go.
    platform::endProcessParts();
    // The on-screen keyboard's windows go while the application object exists.
    platform::ui::endOnScreenKeyboard();
    return code;
}
