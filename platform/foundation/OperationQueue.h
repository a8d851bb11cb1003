#pragma once
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Operation.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// Runs operations when they are ready, highest priority first, then in the
// order added, at most maxConcurrentOperationCount at a time. Operations
// start on the global concurrent queue (the main queue for main()).
class OperationQueue : public Observable {
public:
    static constexpr int DefaultMaxConcurrentOperationCount = -1;  // no limit

    explicit OperationQueue(const QString& name = {});
    ~OperationQueue() override;
    static std::shared_ptr<OperationQueue> main();

    void addOperation(const OperationPtr& op);
    void addOperation(std::function<void()> block);
    void addOperations(const std::vector<OperationPtr>& ops, bool waitUntilFinished);

    std::vector<OperationPtr> operations() const;
    int operationCount() const;
    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);
    bool isSuspended() const;
    void setSuspended(bool suspended);
    QString name() const;
    void setName(const QString& name);

    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();

    QVariant valueForKey(const QString& key) const override;

private:
    OperationQueue(const QString& name, DispatchQueuePtr runQueue);
    struct State;
    std::shared_ptr<State> s_;
    static void pump(const std::shared_ptr<State>& s);
    static void finished(const std::shared_ptr<State>& s, Operation* op);
};

using OperationQueuePtr = std::shared_ptr<OperationQueue>;

}  // namespace platform
