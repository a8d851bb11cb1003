#pragma once
// Units of work with dependencies, cancellation and observable states
// ("isReady", "isExecuting", "isFinished", "isCancelled"), run by
// OperationQueue. A synchronous operation does its work in main(); an
// asynchronous one overrides start() and announces its own state changes.

#include "platform/foundation/Observable.h"

#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class Operation : public Observable, public std::enable_shared_from_this<Operation> {
public:
    enum class QueuePriority { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };

    Operation();
    ~Operation() override;

    // Default: finishes at once when cancelled, else runs main() between the
    // executing and finished states.
    virtual void start();
    virtual void main() {}

    virtual bool isAsynchronous() const { return false; }
    virtual bool isExecuting() const;
    virtual bool isFinished() const;
    virtual bool isReady() const;  // cancelled, or every dependency finished
    bool isCancelled() const;
    virtual void cancel();

    void addDependency(const std::shared_ptr<Operation>& op);
    void removeDependency(const std::shared_ptr<Operation>& op);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Runs once, on a background queue, after the operation finished.
    void setCompletionBlock(std::function<void()> block);
    std::function<void()> completionBlock() const;

    QueuePriority queuePriority() const;
    void setQueuePriority(QueuePriority p);
    QString name() const;
    void setName(const QString& n);

    void waitUntilFinished();

    QVariant valueForKey(const QString& key) const override;

protected:
    // State changes of the base implementation, announced to observers.
    void setExecutingState(bool executing);
    void setFinishedState(bool finished);
    void keyDidChange(const QString& key) override;
    std::shared_ptr<const void> retainDuringAnnouncement() const override { return weak_from_this().lock(); }

private:
    mutable std::mutex mutex_;
    std::condition_variable finishedCv_;
    bool executing_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    bool finishHandled_ = false;
    QueuePriority priority_ = QueuePriority::Normal;
    QString name_;
    std::function<void()> completion_;
    std::vector<std::shared_ptr<Operation>> dependencies_;
    std::vector<std::weak_ptr<Operation>> dependents_;
};

using OperationPtr = std::shared_ptr<Operation>;

// Runs its blocks, concurrently with each other, and finishes after all.
class BlockOperation : public Operation {
public:
    static std::shared_ptr<BlockOperation> make(std::function<void()> block);
    explicit BlockOperation(std::function<void()> block = {});
    void addExecutionBlock(std::function<void()> block);
    void main() override;

private:
    std::vector<std::function<void()>> blocks_;
};

}  // namespace platform
