// Property descriptions kept current and turned into property objects,
// virtual properties, known identifiers and the auto-exposure result.
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "platform/foundation/AssertOn.h"

#include <QStringList>

namespace TarnwellCore {

namespace {

// A null value prints as (none), so log lines can be built without a check by the caller.
QString describe(const std::shared_ptr<BasicPTPPropertyValue>& value) {
    return value ? value->description() : QStringLiteral("(none)");
}

// Entries go through the overload above, so a list holding one null value prints as [(none)] and
// an empty list as [].
QString describe(const QList<std::shared_ptr<BasicPTPPropertyValue>>& values) {
    QStringList items;
    for (const auto& v : values) items << describe(v);
    return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
}

// The raw type is shown in hexadecimal, zero-padded to four digits: a raw type of 6 prints as
// 0x0006.
QString typeName(const std::shared_ptr<BasicPTPPropertyValue>& value) {
    return value ? QStringLiteral("0x%1").arg(PTP::rawValue(value->dataType()), 4, 16, QLatin1Char('0'))
                 : QStringLiteral("(none)");
}

}  // namespace

// Creates the property object on the first request and hands out the same one afterwards, so
// observers and pending state stay with a single object per identifier. The adapter is asked for
// the code only on that first request.
std::shared_ptr<AdaptablePTPCameraProperty> AdaptablePTPCamera::typedProperty(TWLPropertyIdentifier identifier) {
    if (auto it = propertyStorage_.find(identifier); it != propertyStorage_.end()) return it->second;
    // An overriding code wins over the ordinary one for the same identifier.
    auto code = ptpAdapter_->overridingPropertyCode(identifier);
    if (!code) code = ptpAdapter_->propertyCode(identifier);
    if (!code) {
        TWL_LOG_WARNING(QStringLiteral("Asked for property we don't appear to support: %1").arg(rawValue(identifier)));
        // An unsupported identifier still gets an object, bound to the undefined code, so callers
        // can use the result unchecked. Since that object is stored too, the warning above is not
        // repeated on later requests.
        code = PTPPropertyCodeUndefined;
    }
    auto property = AdaptablePTPCameraProperty::create(identifier, *code, shared_from_this(), ptpAdapter_);
    propertyStorage_.emplace(identifier, property);
    return property;
}

// Null means that no descriptor names the identifier, and propertyWithIdentifier then turns to the
// typed property. The value is filled in separately, by updateVirtualProperties.
std::shared_ptr<AdaptablePTPCameraVirtualProperty> AdaptablePTPCamera::virtualProperty(TWLPropertyIdentifier identifier) {
    if (auto it = virtualPropertyStorage_.find(identifier); it != virtualPropertyStorage_.end()) return it->second;
    const bool described = std::any_of(virtualProperties_.begin(), virtualProperties_.end(),
                                       [&](const auto& d) { return d.identifier == identifier; });
    if (!described) return nullptr;
    auto property = std::make_shared<AdaptablePTPCameraVirtualProperty>(identifier, shared_from_this());
    virtualPropertyStorage_.emplace(identifier, property);
    return property;
}

// A virtual property takes precedence over a typed one with the same identifier. The typed
// fallback also covers unsupported identifiers, which is why populatedPropertiesInCategory can
// dereference the result without a check.
TWLCameraPropertyPtr AdaptablePTPCamera::propertyWithIdentifier(TWLPropertyIdentifier identifier) {
    platform::assertOnMain();
    if (auto v = virtualProperty(identifier)) return v;
    return typedProperty(identifier);
}

QList<TWLCameraPropertyPtr> AdaptablePTPCamera::populatedPropertiesInCategory(TWLPropertyCategory category) {
    platform::assertOnMain();
    QList<TWLCameraPropertyPtr> populated;
    // The walk ends at VideoExposureCompensation inclusive, so an identifier with a higher raw
    // value would not be listed; the bound has to move if one is added.
    for (uint64_t raw = 0; raw <= rawValue(TWLPropertyIdentifier::VideoExposureCompensation); ++raw) {
        const auto identifier = static_cast<TWLPropertyIdentifier>(raw);
        // Tested before the lookup, because propertyWithIdentifier may create and store an object,
        // and log a warning, for each identifier it is asked about.
        if (categoryForPropertyIdentifier(identifier) != category) continue;
        const auto property = propertyWithIdentifier(identifier);
        if (property->currentValue()) populated << property;
    }
    return populated;
}

// Keeps the descriptor list and its reverse index in step. The index leads from a PTP code to the
// virtual properties computed from it: a descriptor V depending on codes A and B yields A -> {V}
// and B -> {V}. Nothing is recomputed here; values follow when a dependent code next changes.
void AdaptablePTPCamera::setVirtualPropertyDescriptors(const QList<PTPVirtualPropertyDescriptor>& descriptors) {
    virtualPropertyMap_.clear();
    virtualProperties_.clear();
    for (const auto& descriptor : descriptors) {
        virtualProperties_ << descriptor;
        for (auto code : descriptor.dependentProperties) virtualPropertyMap_[code].insert(descriptor.identifier);
    }
}

// Refused at once, on the calling thread.
void AdaptablePTPCamera::updateClockTo(const QDateTime&, TWLErrorCompletion completionCallback) {
    if (completionCallback) completionCallback(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable));
}

void AdaptablePTPCamera::threadSafeHandleGenericPropertiesUpdatedEvent() {
    const auto message = ptpAdapter_->allPropertyDescriptionsMessage();
    // An adapter without such a message ends the update silently, before the connection is looked
    // at.
    if (!message) return;
    if (connectionState() != TWLCameraConnectionState::Connected) {
        TWL_LOG_WARNING(QStringLiteral("Asked to update properties when disconnected."));
        return;
    }
    auto self = shared_from_this();  // kept until the answer is handled
    send<QList<PTPPropertyDescription>>(
        *message, [self](const std::optional<platform::Error>& error,
                         std::optional<QList<PTPPropertyDescription>> descriptions) {
            self->handlePropertyDescriptionsResponse(error, descriptions);
        });
}

// An error leaves the stored descriptions and the properties as they were. An answer with neither
// an error nor descriptions is ignored.
void AdaptablePTPCamera::handlePropertyDescriptionsResponse(
    const std::optional<platform::Error>& error, const std::optional<QList<PTPPropertyDescription>>& descriptions) {
    if (error) {
        TWL_LOG_ERROR(QStringLiteral("Error while updating properties: %1").arg(error->localizedDescription()));
        return;
    }
    if (descriptions) handleUpdatedPropertyDescriptions(*descriptions);
}

// Sorts each incoming description into one of three change lists by comparing it with the stored
// one, then runs the handlers. Codes missing from the answer keep their stored description, so a
// partial list is fine.
void AdaptablePTPCamera::handleUpdatedPropertyDescriptions(const QList<PTPPropertyDescription>& descriptions) {
    platform::assertOnMain();
    QList<PTP::PropertyCode> valueChanged, validValuesChanged, bothChanged;
    bool newCodesSeen = false;
    for (const auto& description : descriptions) {
        const auto code = description.propertyCode;
        const auto old = propertyDescriptors_.constFind(code);
        if (old == propertyDescriptors_.constEnd()) {
            // A code seen for the first time has nothing to compare with, so its property takes
            // both the value and the valid values.
            bothChanged << code;
            newCodesSeen = true;
        } else {
            // Two missing values do not count as equal: a code without a current value before and
            // after is treated as a changed value.
            const bool valuesEqual =
                old->currentValue && description.currentValue && old->currentValue->isEqual(*description.currentValue);
            const bool validEqual = !BasicPTPPropertyValue::listsDiffer(old->settableValues, description.settableValues);
            const bool setTypeEqual = old->valueSetType == description.valueSetType;
            if (!validEqual)
                (valuesEqual ? validValuesChanged : bothChanged) << code;
            else if (!valuesEqual)
                (setTypeEqual ? valueChanged : bothChanged) << code;
            else if (!setTypeEqual)
                validValuesChanged << code;
        }
        // Stored only after the comparison, as the insert overwrites what old points to. The
        // handlers run after the whole loop, so a virtual property depending on two codes of one
        // answer sees both new descriptions.
        propertyDescriptors_.insert(code, description);
    }
    for (auto code : valueChanged) handlePropertyValueChanged(code);
    for (auto code : validValuesChanged) handlePropertyValidValuesChanged(code);
    for (auto code : bothChanged) handlePropertyValueAndValidValuesChanged(code);
    // A change in valid values alone does not reach this step.
    if (!valueChanged.isEmpty() || !bothChanged.isEmpty()) updateCommandCategoriesAndFunctionality(propertyDescriptors_);
    // The known identifiers follow from which codes are stored, not from their values, so only a
    // new code calls for a rebuild.
    if (newCodesSeen) updateKnownPropertyIdentifiers();
}

void AdaptablePTPCamera::handlePropertyValueChanged(PTP::PropertyCode code) {
    const auto& description = propertyDescriptors_[code];
    TWL_LOG_VERBOSE(QStringLiteral("PTP value for %1 changed to %2").arg(code.description(), describe(description.currentValue)));
    // One code can feed several property objects, and each gets the same raw value. The follow-up
    // below runs even without an identifier, because virtual properties and the exposure result
    // are looked up by code.
    if (const auto identifier = ptpAdapter_->propertyIdentifier(code)) {
        typedProperty(*identifier)->updateCurrentValue(description.currentValue);
        for (auto additional : ptpAdapter_->additionalPropertyIdentifiers(code))
            typedProperty(additional)->updateCurrentValue(description.currentValue);
    }
    propertyChangeFollowUp(code);
}

// Leaves out propertyChangeFollowUp, so virtual properties and the auto-exposure result are not
// recomputed when the current value stayed the same.
void AdaptablePTPCamera::handlePropertyValidValuesChanged(PTP::PropertyCode code) {
    const auto description = propertyDescriptors_[code];
    TWL_LOG_VERBOSE(QStringLiteral("PTP value for %1 changed to %2 of type %3")
                        .arg(code.description(), describe(description.currentValue), typeName(description.currentValue)));
    const auto identifier = ptpAdapter_->propertyIdentifier(code);
    if (!identifier) return;
    typedProperty(*identifier)->updateValidSettableValues(description.settableValues, description);
    for (auto additional : ptpAdapter_->additionalPropertyIdentifiers(code))
        typedProperty(additional)->updateValidSettableValues(description.settableValues, description);
}

void AdaptablePTPCamera::handlePropertyValueAndValidValuesChanged(PTP::PropertyCode code) {
    const auto description = propertyDescriptors_[code];
    TWL_LOG_VERBOSE(QStringLiteral("PTP value for %1 changed to %2 of type %3")
                        .arg(code.description(), describe(description.currentValue), typeName(description.currentValue)));
    TWL_LOG_VERBOSE(QStringLiteral("PTP valid values for %1 changed to %2")
                        .arg(code.description(), describe(description.settableValues)));
    if (const auto identifier = ptpAdapter_->propertyIdentifier(code)) {
        // The combined overload gives observers one notification carrying both changes, with the
        // value and the list already consistent.
        typedProperty(*identifier)->updateCurrentValue(description.currentValue, description.settableValues, description);
        for (auto additional : ptpAdapter_->additionalPropertyIdentifiers(code))
            typedProperty(additional)->updateCurrentValue(description.currentValue, description.settableValues, description);
    }
    propertyChangeFollowUp(code);
}

// Called after the typed properties have taken the new value. The virtual-property and
// auto-exposure steps return early for a code they do not depend on.
void AdaptablePTPCamera::propertyChangeFollowUp(PTP::PropertyCode code) {
    updateVirtualProperties(code);
    updateAutoexposureResult(code);
    updateVideoRecordingState(code);
    checkInCameraMemoryState(code, false);
    if (liveViewControllerAffectedBy(code)) liveViewPropertiesDidChange();
}

void AdaptablePTPCamera::updateKnownPropertyIdentifiers() {
    // The set drops duplicates and orders by identifier, so an identifier reached through two
    // codes, or through a code and a virtual descriptor, is listed once.
    std::set<TWLPropertyIdentifier> known;
    for (auto it = propertyDescriptors_.cbegin(); it != propertyDescriptors_.cend(); ++it)
        if (const auto identifier = ptpAdapter_->propertyIdentifier(it.key())) known.insert(*identifier);
    for (const auto& descriptor : virtualProperties_) known.insert(descriptor.identifier);
    for (auto it = propertyDescriptors_.cbegin(); it != propertyDescriptors_.cend(); ++it)
        for (auto additional : ptpAdapter_->additionalPropertyIdentifiers(it.key())) known.insert(additional);
    setKnownPropertyIdentifiers(QList<TWLPropertyIdentifier>(known.begin(), known.end()));
}

void AdaptablePTPCamera::updateVirtualProperties(PTP::PropertyCode dependingOn) {
    const auto identifiers = virtualPropertyMap_.value(dependingOn);
    if (identifiers.empty()) return;
    // Iterates over a copy, so the loop stays valid if a notified observer leads to new
    // descriptors being set.
    const auto descriptors = virtualProperties_;
    for (const auto& descriptor : descriptors) {
        if (!identifiers.count(descriptor.identifier)) continue;
        const auto property = virtualProperty(descriptor.identifier);
        if (!property) continue;
        // Only codes already described are passed on: with dependencies A and B and only A
        // reported so far, the adapter gets A alone.
        PTPPropertyDescriptors dependent;
        for (auto code : descriptor.dependentProperties)
            if (auto it = propertyDescriptors_.constFind(code); it != propertyDescriptors_.constEnd())
                dependent.insert(code, *it);
        property->applyComputedValue(ptpAdapter_->virtualPropertyValue(dependent, descriptor.identifier));
    }
}

// Recomputes from all stored descriptions, but only when the changed code is one the result
// depends on. The setter is skipped when there is no result before and after, or when both are
// equal; losing a result does reach it, with an empty value.
void AdaptablePTPCamera::updateAutoexposureResult(PTP::PropertyCode changedCode) {
    if (!aeResultProperties_.contains(changedCode)) return;
    auto result = ptpAdapter_->autoExposureResult(propertyDescriptors_);
    if (!result && !autoexposureResult_) return;
    if (result && autoexposureResult_ && result->isEqual(*autoexposureResult_)) return;
    setAutoexposureResult(std::move(result));
}

}  // namespace TarnwellCore
