// The program: the Qt application, its context, the start-up and the event loop.
#include "Actions/Core/ActionProcessor.h"
#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "assets/DownloadManager.h"
#include "backend/EmbeddedBackend.h"
#include "guest/ExitPasscodePrompt.h"
#include "guest/GuestExperiencePrintCopiesCardViewController.h"
#include "guestsession/ActionDelegate.h"
#include "imaging/LayerFrameServices.h"
#include "operator/EventSettingsPages.h"
#include "web/WKViewController.h"

#include <QApplication>

int main(int argc, char** argv) {
    // The web engine shares its GL contexts with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tolva::registerWebPageScreen();
    QCoreApplication::setApplicationName("tolva");
    QCoreApplication::setOrganizationName("");
    tolva::AppContext::Options options;
    options.actionProcessor = Actions::ActionProcessor::makeStandard();
    tolva::AppContext context(std::move(options));
    tolva::EmbeddedBackend::installAccountSession();
    tolva::ActionDelegate::install();
    tolva::DownloadManager::installSeams();
    tolva::installEventSettingsPages();
    tolva::GuestExperiencePrintCopiesCardViewController::install();
    tolva::ExitPasscodePrompt::installSeam();
    // Re-encoded movies get their looks, scenes and templates.
    tolva::LayerFrameServices::installIfNone();
    tolva::AppDelegate delegate;
    if (!delegate.didFinishLaunching()) return 1;
    // The backend on loopback, before any request leaves the event loop.
    const auto backend = tolva::EmbeddedBackend::start();
    return app.exec();
}
