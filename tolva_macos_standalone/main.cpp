// The program: the Qt application, the start-up and the event loop.
#include "app/AppDelegate.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("tolva");
    QCoreApplication::setOrganizationName("");
    tolva::AppDelegate delegate;
    if (!delegate.didFinishLaunching()) return 1;
    return app.exec();
}
