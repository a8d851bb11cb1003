#pragma once
// A guest's print action on a media producer: the copies card or a single
// print, the spinner over the screen, the wait for the session's address
// when the QR code is printed, the counters and the error alert. Main thread.

#include "printing/GuestMediaProducer.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace platform::ui {
class ViewController;
}

namespace tolva {

class CardContainerViewController;

class GuestPrint {
public:
    static void printPressed(const std::shared_ptr<GuestMediaProducer>& producer,
                             platform::ui::ViewController* presenting, QWidget* view,
                             CardContainerViewController* host, bool guestContext, std::function<void()> completion);
    static void print(const std::shared_ptr<GuestMediaProducer>& producer, int numberOfPrints,
                      platform::ui::ViewController* presenting, QWidget* view,
                      std::function<void(bool completed)> completion);
    static void handleAutoPrint(const std::shared_ptr<GuestMediaProducer>& producer,
                                platform::ui::ViewController* presenting, QWidget* view,
                                std::function<void()> completion);

    // The print-copies card for a host (made by the guest flow's cards).
    using CopiesCardMaker = std::function<platform::ui::ViewController*(
        CardContainerViewController* host, bool guestContext, std::shared_ptr<GuestMediaProducer> producer,
        std::function<void()> close)>;
    static inline CopiesCardMaker makePrintCopiesCard;

private:
    struct Request;
    static void printOnPrinter(const std::shared_ptr<GuestMediaProducer>& producer, std::shared_ptr<Request> request,
                               std::optional<QString> urlForQRCode);
    static void waitForSessionUrl(const std::shared_ptr<GuestMediaProducer>& producer, std::shared_ptr<Request> request);
    static void printFinished(const std::shared_ptr<GuestMediaProducer>& producer, std::shared_ptr<Request> request,
                              bool completed, std::optional<platform::Error> error);
    static void showErrorAlert(std::shared_ptr<Request> request);
};

}  // namespace tolva
