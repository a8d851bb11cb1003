#pragma once
// The operator's screen for the log file: "Enable logging" while logging is
// off; "Open/Send logs", "Reset logs" and "Disable logging" while it is on.
// The rows show the switch as it was when the screen loaded; the two switch
// rows close the screen (dismissed on the pad idiom, else popped from its
// card container).

#include "widgets/ViewFactory.h"
#include "widgets/RoundShadowCloseButton.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

namespace tolva {

class CardContainerViewController;


class LoggingViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    explicit LoggingViewController(CardContainerViewController* cardContainerViewController);

    ViewFactory factory{20, 20};
    QPointer<CardContainerViewController> cardContainerViewController;
    const double marginHorizontal = 20;
    const double itemSpacingVertical = 20;

    QSize preferredContentSize() const { return {375, 250}; }
    RoundShadowCloseButton* closeButton() const { return closeButton_; }
    // The rows' titles, top to bottom.
    QStringList rowTitles() const { return rowTitles_; }
    // Runs the row with this (English) title as a press would.
    void choose(const QString& title);
    QString typeName() const override { return QStringLiteral("LoggingViewController"); }

protected:
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

private:
    void openLogs();
    void resetLogs();
    void setLogging(bool on);
    void close();
    QStringList rowTitles_;
    QPointer<RoundShadowCloseButton> closeButton_;
};

}  // namespace tolva
