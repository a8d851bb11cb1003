/*
 * Sends print items to a live printer in the background, or hands them to the print panel. A
 * background run hops between queues: the serial queue fetches the papers, the main queue lets the
 * delegate choose one, and the serial queue then sends the items in order. The address, items and
 * job name are copied at the start, so the controller can be set up for the next job while this
 * one is still running.
 */
#include "printing/PrintInteractionController.h"

#include "platform/foundation/AssertOn.h"
#include "printing/IppClient.h"
#include "printing/PrintDelegate.h"
#include "support/ContextSlots.h"

#include <QWidget>

namespace tolva {

PrintInteractionController& PrintInteractionController::shared() { return contextSlot<PrintInteractionController>(); }

PrintInteractionController::PrintInteractionController()
    : queue_(platform::DispatchQueue::serial(QStringLiteral("print-jobs.tolva-events"))) {}

void PrintInteractionController::printToPrinter(const std::shared_ptr<UIPrinter>& printer, Completion completion) {
    platform::assertOnMain();
    auto main = platform::DispatchQueue::main();
    // Every outcome goes through the main queue, even an address refused at once, so the
    // completion does not run inside printToPrinter itself.
    const auto finish = [main, completion](std::optional<platform::Error> error) {
        main->async([completion, error] {
            if (completion) completion(!error, error);
        });
    };
    const std::optional<QUrl> url = UIPrinter::printerSafeURLAccess(printer);
    if (!url) {
        finish(platform::Error(IppClient::errorDomain, 0, QStringLiteral("The printer has no address")));
        return;
    }
    const std::vector<QByteArray> items = printingItems;
    const QString jobName = printInfo.jobName;
    PrintDelegate* chooser = delegate;
    // Held weakly so that a run waiting for the paper choice does not keep the queue alive by
    // itself.
    std::weak_ptr<platform::DispatchQueue> weakQueue = queue_;
    queue_->async([=] {
        auto papers = IppClient::papers(*url);
        if (auto* error = std::get_if<platform::Error>(&papers)) return finish(*error);
        const std::vector<PrintPaper> offered = std::get<std::vector<PrintPaper>>(papers);
        main->async([=] {
            std::optional<PrintPaper> paper;
            // The delegate is a raw pointer used only after the paper request, so it must still
            // exist by then. Without a delegate the paper stays empty.
            if (chooser) paper = chooser->choosePaper(offered);
            const auto queue = weakQueue.lock();
            if (!queue) return;
            queue->async([=] { sendJobs(*url, items, jobName, paper, 0, 0, finish); });
        });
    });
}

void PrintInteractionController::sendJobs(const QUrl& url,
                                          const std::vector<QByteArray>& items, const QString& jobName,
                                          const std::optional<PrintPaper>& paper, std::size_t next, double busyFor,
                                          const std::function<void(std::optional<platform::Error>)>& finish) {
    for (; next < items.size(); ++next) {
        std::optional<platform::Error> error = IppClient::printJob(url, items[next], jobName, paper);
        if (!error) {
            // The waiting time counts per item: an accepted job gives the next one the full limit
            // again.
            busyFor = 0;
            continue;
        }
        // Only the pauses are added up. With 0.5 s steps and a 120 s limit, an item is tried once
        // and then up to 240 more times before the busy error is final.
        if (!IppClient::isBusy(*error) || busyFor >= busyLimitSeconds) return finish(error);
        // The capture copies what the reference parameters refer to, because those objects may be
        // gone when the retry runs. The index still names the refused item, so items already
        // accepted are not sent twice.
        platform::DispatchQueue::current()->asyncAfter(busyRetrySeconds, [=] {
            sendJobs(url, items, jobName, paper, next, busyFor + busyRetrySeconds, finish);
        });
        return;
    }
    finish(std::nullopt);
}

void PrintInteractionController::present(QWidget* view, Completion completion) {
    platform::assertOnMain();
    IppClient::presentPanel(view, printInfo.jobName, printingItems, std::move(completion));
}

}  // namespace tolva
