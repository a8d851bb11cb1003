/*
 * Shows the logging switch as a short list of rows and carries out the row pressed. viewDidLoad
 * reads the stored setting and picks the titles; a press goes through choose, which maps the title
 * to opening, resetting or switching. The titles thus serve both as row labels and as command
 * names, and the two uses must stay in step.
 */
#include "operator/LoggingViewController.h"

#include "session/LocalizedStrings.h"
#include "services/ServiceSeams.h"
#include "widgets/CardContainerViewController.h"
#include "support/WLog.h"
#include "widgets/CardScreenChrome.h"
#include "operator/LogPreviewController.h"
#include "widgets/RoundShadowCloseButton.h"
#include "platform/foundation/Defaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ScreenMetrics.h"

#include <QVBoxLayout>

namespace tolva {
namespace {

// The document preview of the log file.
class LogPreviewViewController : public platform::ui::ViewController {
public:
    QString typeName() const override { return QStringLiteral("QLPreviewController"); }

protected:
    // Supplies the log viewer as the whole view of the page, so openLogs can present it like other
    // screens.
    void loadView() override { setView(logPreviewController()); }
};

}  // namespace

LoggingViewController::LoggingViewController(CardContainerViewController* container)
    : cardContainerViewController(container) {}

void LoggingViewController::viewDidLoad() {
    QWidget* content = installScrollContent(view());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 20);
    column->setSpacing(0);

    // Read once per load. setLogging closes the screen after changing the value, so these rows
    // need no rebuilding.
    const bool on = platform::Defaults::standard().boolean(loggingEnabledKey);
    rowTitles_ = on ? QStringList{"Open/Send logs", "Reset logs", "Disable logging"} : QStringList{"Enable logging"};
    QPointer<LoggingViewController> self(this);
    for (const QString& title : rowTitles_) {
        NavigationRow row;
        // Only the label is translated; the English title is kept for the comparison below and for
        // choose, which would not recognise a translated one.
        row.title = localizedString(title);
        row.accessory = NavigationRowAccessory::arrow();
        row.warning = title == QLatin1String("Disable logging");
        // The title is captured by value because the closure outlives this loop, and the screen
        // weakly because a press may come after it is gone.
        row.tapAction = [self, title] {
            if (self) self->choose(title);
        };
        column->addWidget(factory.makeNavigationRow(row));
    }
    column->addStretch(1);
    closeButton_ = addCardCloseButton(this, cardContainerViewController);
}

void LoggingViewController::viewDidLayoutSubviews() {
    placeCloseButton(closeButton_, view());
}

// A title that matches none of the four is ignored. Renaming a row means changing it here and in
// viewDidLoad alike.
void LoggingViewController::choose(const QString& title) {
    if (title == QLatin1String("Open/Send logs")) openLogs();
    else if (title == QLatin1String("Reset logs")) resetLogs();
    else if (title == QLatin1String("Disable logging")) setLogging(false);
    else if (title == QLatin1String("Enable logging")) setLogging(true);
}

void LoggingViewController::openLogs() { present(new LogPreviewViewController, false); }

void LoggingViewController::resetLogs() {
    resetLogging();
    auto* alert = new platform::ui::AlertController(QStringLiteral("Logs reset"), QStringLiteral("Logs have been reset."));
    alert->addAction({QStringLiteral("OK"), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
    present(alert, true);
}

void LoggingViewController::setLogging(bool on) {
    ServiceSeams::shared().bluetoothLogDiscoveries();
    // The new value is stored before closing, so a screen loaded afterwards shows the matching
    // rows.
    platform::Defaults::standard().setValue(loggingEnabledKey, on);
    close();
}

void LoggingViewController::close() {
    if (platform::ui::ScreenMetrics::isPad()) dismiss(true);
    else if (cardContainerViewController) cardContainerViewController->popCard();
}

}  // namespace tolva
