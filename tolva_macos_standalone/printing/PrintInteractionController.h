#pragma once
// The one print controller: its paper-choice delegate, the job's print info
// and items, a background job on a live printer and the print panel. Each
// job reconfigures it first. Configured and started on the main thread; the
// printer is talked to on its own serial queue; answers come on the main
// queue.

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "printing/PrintInfo.h"
#include "printing/PrintPaper.h"
#include "printing/UIPrinter.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tolva {

class PrintDelegate;

class PrintInteractionController {
public:
    using Completion = std::function<void(bool completed, std::optional<platform::Error> error)>;

    // The current context's controller.
    static PrintInteractionController& shared();
    PrintInteractionController();

    PrintDelegate* delegate = nullptr;
    PrintInfo printInfo;
    std::vector<QByteArray> printingItems;

    // A printer busy with another job is asked again every busyRetrySeconds,
    // for at most busyLimitSeconds.
    static constexpr double busyRetrySeconds = 0.5;
    static constexpr double busyLimitSeconds = 120.0;

    // Asks the printer for its papers, lets the delegate choose, then sends
    // one job per item; completed once the printer has accepted every job.
    // The first failure ends the run with its error.
    void printToPrinter(const std::shared_ptr<UIPrinter>& printer, Completion completion);
    // The print panel, window-modal over `view`; completed when the guest
    // printed, not completed when the panel was cancelled.
    void present(QWidget* view, Completion completion);

private:
    // On the queue: items from `next` on, one job each.
    static void sendJobs(const QUrl& url,
                         const std::vector<QByteArray>& items, const QString& jobName,
                         const std::optional<PrintPaper>& paper, std::size_t next, double busyFor,
                         const std::function<void(std::optional<platform::Error>)>& finish);

    std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace tolva
