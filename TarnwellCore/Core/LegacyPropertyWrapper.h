/*
 * Declares the general property and three special kinds for exposure, video format and live view
 * zoom. The base class holds the state and does the reading, setting and observing; the special
 * kinds add no state and only present the same values through a narrower interface by casting
 * them. Objects come from create, which finishes the setup that the constructors leave open.
 */
#pragma once
// A property object over a camera's per-identifier property calls: reads and
// sets through the underlying identifier (the still exposure identifier when
// the camera mirrors the video ones), keeps current, pending and valid
// values, and tells its observers. Main thread.

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLCameraLegacyPropertyAPI.h"
#include "TarnwellCore/Core/TWLExposureProperty.h"
#include "TarnwellCore/Core/TWLLiveViewZoomLevelProperty.h"
#include "TarnwellCore/Core/TWLVideoFormatProperty.h"

#include <QList>
#include <QString>

namespace TarnwellCore {

// Must be owned by a shared_ptr, because provider callbacks and observer handles refer to it
// through weak_from_this.
class LegacyPropertyWrapper : public virtual TWLCameraProperty, public std::enable_shared_from_this<LegacyPropertyWrapper> {
public:
    // The exposure, video-format or zoom kind when the identifier calls for one.
    static std::shared_ptr<LegacyPropertyWrapper> create(TWLPropertyIdentifier identifier, std::weak_ptr<TWLCamera> camera,
                                                         std::weak_ptr<TWLCameraLegacyPropertyAPI> provider);
    // Removes the two provider observers, provided the provider is still there.
    ~LegacyPropertyWrapper() override;

    // Follows the property's own identifier, so a mirrored video exposure property stays in its
    // own category.
    TWLPropertyCategory category() const override { return categoryForPropertyIdentifier(identifier_); }
    TWLPropertyIdentifier identifier() const override { return identifier_; }
    TWLPropertyIdentifier underlyingIdentifier() const { return underlyingIdentifier_; }
    // Null once the camera is gone, as the property does not keep it alive.
    std::shared_ptr<TWLCamera> camera() const override { return camera_.lock(); }
    QString localizedDisplayName() const override { return localizedDisplayName_; }
    TWLPropertyValueSetType valueSetType() const override { return TWLPropertyValueSetType::Enumeration; }
    // Null when the provider is gone or has no valid raw value; callers must check.
    TWLPropertyValuePtr currentValue() const override { return currentValue_; }
    // Keep the returned handle: when its last reference goes, the observer is removed.
    std::shared_ptr<TWLCameraPropertyObservation> addObserver(Observer observer) override;
    void removeObserver(const std::shared_ptr<TWLCameraPropertyObservation>& observation) override;
    TWLPropertyValuePtr pendingValue() const override { return pendingValue_; }
    QList<TWLPropertyValuePtr> validSettableValues() const override { return validSettableValues_; }
    // The search covers the valid settable values, not the current one.
    TWLPropertyValuePtr validValueMatchingCommonValue(int64_t commonValue) const override;
    void setValue(const TWLPropertyValuePtr& value, const platform::DispatchQueuePtr& completionQueue,
                  TWLErrorCompletion completionHandler) override;
    // Same as the call above with the main queue for the handler.
    void setValue(const TWLPropertyValuePtr& value, TWLErrorCompletion completionHandler) override;
    void incrementValue(TWLErrorCompletion completionHandler) override;
    void incrementValueWithCompletionQueue(const platform::DispatchQueuePtr& queue, TWLErrorCompletion handler) override;
    void decrementValue(TWLErrorCompletion completionHandler) override;
    void decrementValueWithCompletionQueue(const platform::DispatchQueuePtr& queue, TWLErrorCompletion handler) override;

    // Call it when the provider's mirroring state may have changed. These three update calls take
    // notify as false for silent first reads and true to tell the observers.
    void updateUnderlyingIdentifier(bool notify);
    void updateCurrentValue(bool notify);
    void updateValidSettableValues(bool notify);
    void removeObserverWithToken(const QString& token);
    QString description() const;

    // 29 to 32 read and set 0 to 3 while the camera mirrors them.
    static TWLPropertyIdentifier underlyingIdentifierFor(TWLPropertyIdentifier identifier, bool mirror);

protected:
    // Leaves name and values empty and registers nothing, with the underlying identifier equal to
    // the own one.
    LegacyPropertyWrapper(TWLPropertyIdentifier identifier, std::weak_ptr<TWLCamera> camera,
                          std::weak_ptr<TWLCameraLegacyPropertyAPI> provider);

    // The current and valid values that are of value kind T.
    template <class T>
    std::shared_ptr<T> currentValueAs() const {
        // Null also when there is a current value of another kind. If the raw value of 27 is a
        // plain number, currentValue gives a value but the video format getter gives null.
        return std::dynamic_pointer_cast<T>(currentValue_);
    }
    template <class T>
    QList<std::shared_ptr<T>> validSettableValuesAs() const {
        // Values of another kind are skipped, so positions here need not match those in
        // validSettableValues.
        QList<std::shared_ptr<T>> out;
        for (const auto& v : validSettableValues_)
            if (auto t = std::dynamic_pointer_cast<T>(v)) out << t;
        return out;
    }

private:
    TWLPropertyValuePtr wrap(const QVariant& raw) const;
    void registerObservations();
    void unregisterObservations();
    void tell(TWLPropertyChangeType change);

    // What callers asked for; it never changes. The one below is what the provider is asked about:
    // 31 here may go with 2 there.
    const TWLPropertyIdentifier identifier_;
    TWLPropertyIdentifier underlyingIdentifier_;
    // Both are weak, so each use must lock first and cope with null.
    std::weak_ptr<TWLCamera> camera_;
    std::weak_ptr<TWLCameraLegacyPropertyAPI> provider_;
    // Provider tokens registered under the present underlyingIdentifier_; empty while not
    // registered.
    QString valueObserver_, validValuesObserver_;
    QString localizedDisplayName_;
    // The pending value is one passed to setValue that differed from the current value at that
    // time; null when there is none.
    TWLPropertyValuePtr currentValue_, pendingValue_;
    QList<TWLPropertyValuePtr> validSettableValues_;
    // Token and callback pairs in the order they were added, which is also the order in which they
    // are told.
    QList<std::pair<QString, Observer>> observerStorage_;
};

// Built for identifiers 0 to 3, 23 and 29 to 32. Its getters see only values whose raw form was an
// exposure object.
class LegacyExposurePropertyWrapper final : public LegacyPropertyWrapper, public TWLExposureProperty {
public:
    ValuePtr currentExposureValue() const override { return currentValueAs<TWLExposurePropertyValue>(); }
    QList<ValuePtr> validSettableExposureValues() const override { return validSettableValuesAs<TWLExposurePropertyValue>(); }
    // The still identifier is used whether or not the camera mirrors at the moment, so 30 is
    // always searched by the rules of 1. The automatic value below works the same way.
    ValuePtr validZeroValue() const override { return zeroValueAmong(stillIdentifier(), validSettableExposureValues()); }
    ValuePtr validAutomaticValue() const override {
        return automaticValueAmong(stillIdentifier(), validSettableExposureValues());
    }
    ValuePtr validValueMatchingExposureValue(const std::shared_ptr<TWLUniversalExposurePropertyValue>& value) const override;

private:
    friend class LegacyPropertyWrapper;
    using LegacyPropertyWrapper::LegacyPropertyWrapper;
    // The video exposure identifiers follow the rules of their still ones.
    TWLPropertyIdentifier stillIdentifier() const { return underlyingIdentifierFor(identifier(), true); }
};

// Built for identifier 27; gives frame rate, size and compression through the values it returns.
class LegacyVideoFormatPropertyWrapper final : public LegacyPropertyWrapper, public TWLVideoFormatProperty {
public:
    std::shared_ptr<TWLVideoFormatPropertyValue> currentVideoFormatValue() const override {
        return currentValueAs<TWLVideoFormatPropertyValue>();
    }
    QList<std::shared_ptr<TWLVideoFormatPropertyValue>> validSettableVideoFormatValues() const override {
        return validSettableValuesAs<TWLVideoFormatPropertyValue>();
    }

private:
    friend class LegacyPropertyWrapper;
    using LegacyPropertyWrapper::LegacyPropertyWrapper;
};

// Built for identifier 28, in the same way as the video format kind.
class LegacyLiveViewZoomPropertyWrapper final : public LegacyPropertyWrapper, public TWLLiveViewZoomLevelProperty {
public:
    std::shared_ptr<TWLLiveViewZoomLevelPropertyValue> currentLiveViewZoomLevelValue() const override {
        return currentValueAs<TWLLiveViewZoomLevelPropertyValue>();
    }
    QList<std::shared_ptr<TWLLiveViewZoomLevelPropertyValue>> validSettableLiveViewZoomLevelValues() const override {
        return validSettableValuesAs<TWLLiveViewZoomLevelPropertyValue>();
    }

private:
    friend class LegacyPropertyWrapper;
    using LegacyPropertyWrapper::LegacyPropertyWrapper;
};

}  // namespace TarnwellCore
