#pragma once
// Progress of a piece of work in unit counts, observable under the keys
// "totalUnitCount", "completedUnitCount", "fractionCompleted", "isPaused" and
// "isCancelled"; pausable and cancellable through handlers.

#include "platform/foundation/Observable.h"

#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

class Progress : public Observable {
public:
    explicit Progress(Progress* parent = nullptr, const QVariantMap& userInfo = {});
    ~Progress() override;

    std::int64_t totalUnitCount() const;
    void setTotalUnitCount(std::int64_t n);
    std::int64_t completedUnitCount() const;
    void setCompletedUnitCount(std::int64_t n);
    // completed / total; 0 when the total is 0 or less.
    double fractionCompleted() const;

    virtual bool isCancellable() const;
    virtual void setCancellable(bool v);
    virtual bool isPausable() const;
    virtual void setPausable(bool v);
    virtual bool isIndeterminate() const;  // total < 0 or completed < 0
    bool isPaused() const;
    bool isCancelled() const;

    virtual std::function<void()> pausingHandler() const;
    virtual void setPausingHandler(std::function<void()> h);
    virtual std::function<void()> resumingHandler() const;
    virtual void setResumingHandler(std::function<void()> h);
    virtual std::function<void()> cancellationHandler() const;
    virtual void setCancellationHandler(std::function<void()> h);

    // Each changes the flag and calls the matching handler, once per change.
    void pause();
    void resume();
    void cancel();

    Progress* parent() const { return parent_; }
    QVariantMap userInfo() const;
    QVariant valueForKey(const QString& key) const override;

private:
    void setValue(const char* key, const std::function<void()>& write);
    mutable std::mutex mutex_;
    Progress* parent_;
    QVariantMap userInfo_;
    std::int64_t total_ = 0;
    std::int64_t completed_ = 0;
    bool cancellable_ = true;
    bool pausable_ = false;
    bool paused_ = false;
    bool cancelled_ = false;
    std::function<void()> pausing_, resuming_, cancellation_;
};

}  // namespace platform
