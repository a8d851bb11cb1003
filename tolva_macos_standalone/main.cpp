// The program: the Qt application, its context, the start-up and the event loop.
#include "Actions/Core/ActionProcessor.h"
#include "app/AppContext.h"
#include "app/AppDelegate.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("tolva");
    QCoreApplication::setOrganizationName("");
    tolva::AppContext::Options options;
    options.actionProcessor = Actions::ActionProcessor::makeStandard();
    tolva::AppContext context(std::move(options));
    tolva::AppDelegate delegate;
    if (!delegate.didFinishLaunching()) return 1;
    return app.exec();
}
