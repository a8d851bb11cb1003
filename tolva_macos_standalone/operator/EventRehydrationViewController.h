#pragma once
// The card over the guest home screen (or the sharing-station screen) when a
// started event first comes up in this run: it checks that the event's
// assets are on disk, that its gallery's upload token is good and that it
// has no launch problem, then shows why it cannot launch or what it will do
// here. From it the operator goes back to the event settings (after the exit
// prompt), checks again, or lets guests in. Record updates and finished
// downloads re-run the checks after a 0.5 s debounce. Main thread only.

#include "model/Template.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "support/IsObserverOfMultipleTypes.h"
#include "widgets/UIClosureButton.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QVBoxLayout>
#include <functional>
#include <optional>
#include <vector>

namespace tolva {

class Event;
class PrinterSetupView;
class RoundedButton;

class EventRehydrationViewController : public platform::ui::ViewController, public IsObserverOfMultipleTypes {
    Q_OBJECT
public:
    struct State {
        enum class Case { waiting, cannotLaunch, ready };
        Case kind = Case::waiting;
        QString text;
        static State waiting(QString text) { return {Case::waiting, std::move(text)}; }
        static State cannotLaunch(QString text) { return {Case::cannotLaunch, std::move(text)}; }
        static State ready() { return {Case::ready, {}}; }
        // ".waiting(<text>)", ".cannotLaunch(<text>)", "ready".
        QString description() const;
        bool operator==(const State&) const = default;
    };

    static constexpr double debounceSeconds = 0.5;
    // The template grid of the ready state (the chooser's grid fills it in).
    using TemplateGridMaker = std::function<QWidget*(const std::vector<Template>& templates)>;
    static TemplateGridMaker& makeTemplateGrid();

    // `closeHomeCard`: the guest home screen's closing of its card (it holds
    // the home screen weakly), none for the sharing-station screen.
    EventRehydrationViewController(QList<QPointer<LongPressRecognizer>> longPress, std::function<void()> closeHomeCard);
    ~EventRehydrationViewController() override;
    QString typeName() const override { return QStringLiteral("EventRehydrationViewController"); }

    // The presenting screens call this each time their view has appeared:
    // a card is presented when the current event differs from the last one
    // checked in this run.
    static void presentIfNeeded(platform::ui::ViewController* presenter, QList<QPointer<LongPressRecognizer>> longPress,
                                std::function<void()> closeHomeCard);
    // Fills the guest flow's seams: this card and the session preview.
    static void installSeams();

    QList<QPointer<LongPressRecognizer>> longPress;
    QPointer<QWidget> stackview;
    QPointer<QLabel> uploadsRemainingLabel;
    std::function<void()> closeHomeCard;
    QPointer<QWidget> buttonContainer;
    State state = State::waiting({});
    platform::Clock::TimePoint dataRefreshed;
    PrinterSetupView* printerSetupView();
    // For tests: how many times the checks ran.
    int checksRun() const { return checksRun_; }

    void scheduleRunChecks();
    void runChecks(const Event& event);
    void setState(const State& state, const QList<QWidget*>& extraRows = {});
    RoundedButton* makeSettingsButton();
    RoundedButton* makeOKButton();
    RoundedButton* makeCheckAgainButton();
    void updateUploadsRemainingLabel();
    void downloadProgress();
    // The exit prompt's answer for the Settings button.
    void dismissAndReroute(bool granted, QPointer<UIClosureButton> button);

    void dataDidUpdate(const QVariantMap& values, std::type_index type, const QVariantMap& info,
                       const QVariantMap& previousValues) override;

    // The button row's buttons by title ("Settings", "OK", "Check again").
    RoundedButton* button(const QString& identifier) const;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void runChecksOnCurrentEvent();
    // Builds the button row anew unless it holds these already.
    void setButtonRow(const QStringList& row);
    void promptExitPasscode(QPointer<UIClosureButton> button);
    QList<platform::NotificationCenter::Token> tokens_;
    QPointer<PrinterSetupView> printerSetupView_;
    std::uint64_t refreshGeneration_ = 0;
    QStringList buttonRow_;
    QString rowsKey_;
    int checksRun_ = 0;
};

}  // namespace tolva
