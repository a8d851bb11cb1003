// The Olympus camera's properties: descriptions read from the camera's
// "desclist", values it derives from live view, observers and setting.

#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLegacyPropertyProxy.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Core/TarnwellCoreVersion.h"
#include "TarnwellCore/Olympus/TWLOlympusCamera.h"
#include "TarnwellCore/Olympus/TWLOlympusDeviceInfo.h"
#include "TarnwellCore/Olympus/TWLOlympusService.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"
#include "platform/foundation/Clock.h"

#include <QUuid>
#include <libxml/tree.h>

namespace TarnwellCore {

namespace {

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
QString word(const char* text) { return QString::fromLatin1(text); }
uint64_t raw(TWLPropertyIdentifier identifier) { return rawValue(identifier); }
TWLPropertyIdentifier identifierOf(uint64_t raw) { return TWLPropertyIdentifier(raw); }

// "<set><value>raw</value></set>", written by the XML library.
QByteArray setBody(const QString& value) {
    // The smart pointer frees the document on the way out, and the nodes go with it: once the root
    // is attached the document owns the whole tree, so no node may be freed by hand.
    const auto document = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>(xmlNewDoc(BAD_CAST "1.0"), xmlFreeDoc);
    xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "set");
    xmlDocSetRootElement(document.get(), root);
    // xmlNewTextChild() escapes markup characters, where xmlNewChild() expects text that is
    // already escaped. A value such as R&D therefore still gives well-formed XML.
    xmlNewTextChild(root, nullptr, BAD_CAST "value", BAD_CAST value.toUtf8().constData());
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemory(document.get(), &bytes, &size);
    // The library allocated the buffer, so its bytes are copied before xmlFree() releases it. They
    // begin with the XML declaration, ahead of the set element.
    const QByteArray body(reinterpret_cast<const char*>(bytes), size);
    xmlFree(bytes);
    return body;
}

}  // namespace

// ---- Property objects

LegacyPropertyAPIWrapper& TWLOlympusCamera::propertyAPIWrapper() {
    if (!propertyAPIWrapper_) {
        // Built on first use and not in the constructor, because shared_from_this() throws until a
        // shared pointer owns the camera.
        auto self = shared_from_this();
        propertyAPIWrapper_ = std::make_unique<LegacyPropertyAPIWrapper>(self, self);
    }
    return *propertyAPIWrapper_;
}

TWLCameraPropertyPtr TWLOlympusCamera::propertyWithIdentifier(TWLPropertyIdentifier identifier) {
    return propertyAPIWrapper().propertyWithIdentifier(identifier);
}

QList<TWLCameraPropertyPtr> TWLOlympusCamera::populatedPropertiesInCategory(TWLPropertyCategory category) {
    return propertyAPIWrapper().populatedPropertiesInCategory(category);
}

// Puts one change between the will and did notices for both names of the list, so observers of
// either can read the old state before it and the new one after it. The change runs once and
// before the return, so callers may capture locals by reference.
void TWLOlympusCamera::announceKnownProperties(const std::function<void()>& change) {
    willChangeValue(QStringLiteral("knownProperties"));
    willChangeValue(QLatin1String(KnownPropertyIdentifiersKey));
    change();
    didChangeValue(QStringLiteral("knownProperties"));
    didChangeValue(QLatin1String(KnownPropertyIdentifiersKey));
    if (propertyAPIWrapper_) propertyAPIWrapper_->knownPropertiesDidChange();
}

// ---- Reading

void TWLOlympusCamera::updateAllProperties(ErrorCallback callback) {
    // The replies hold the camera weakly, so a pending request does not keep it alive. Each one
    // locks again for itself, since the camera can go away between the two.
    std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
    setMode(word(TWLOlympusCameraModeRecording), [weak, callback](const auto&) {
        const auto self = weak.lock();
        if (!self) return callback(failure(TWLErrorCode::NotConnected));
        self->performRequest(word(TWLOlympusEndPointGetCameraProperty),
                             {{word(TWLOlympusCommandParameter), word(TWLOlympusPropertyGetDescription)},
                              {word(TWLOlympusPropertyNameParameter), word(TWLOlympusPropertyDescriptionList)}},
                             [weak, callback](const auto& error, const auto&, const std::optional<QByteArray>& body) {
            const auto document = TWLXMLDocument::parse(body.value_or(QByteArray()));
            // The request's own error takes precedence, and the protocol failure steps in when
            // there was none, so an unreadable reply counts as a failure even if the request
            // itself succeeded.
            if (!document) return callback(error ? error : failure(TWLErrorCode::GenericProtocolFailure));
            const auto self = weak.lock();
            if (!self) return callback(error);
            // Collected apart from properties_, so readers see the old set until the new one is
            // complete. Elements without a usable description or name are left out, and a repeated
            // name keeps its last entry.
            QMap<QString, TWLOlympusPropertyDescription> described;
            for (const auto& element : document->root().childElements())
                if (auto description = TWLOlympusPropertyDescription::fromXMLElement(element);
                    description && !description->propertyName().isEmpty())
                    described.insert(description->propertyName(), *description);
            // The mode's hiding rules are applied inside the change, before the did notices, so
            // nobody who is told of the new list reads settable values from before the rules.
            // Passing false avoids a second notice, because the loop below covers each name.
            self->announceKnownProperties([&] {
                self->properties_ = described;
                self->updatePropertiesDependantOnAEMode(false);
            });
            // keys() gives a separate list, so the walk survives an observer that makes
            // properties_ change. Settable values go first, so an observer that keeps the choices
            // has the new ones when the value arrives.
            for (const auto& name : self->properties_.keys()) {
                self->handleValidSettableValuesForOlympusPropertyNameChanged(name);
                self->handleValueForOlympusPropertyNameChanged(name);
            }
            callback(error);
        });
    });
}

// Lists the described properties that have a universal counterpart, then the derived ones in the
// order they were first set. A camera property without a counterpart is missing here but still
// appears in the diagnostics report.
QList<TWLPropertyIdentifier> TWLOlympusCamera::knownProperties() const {
    QList<TWLPropertyIdentifier> known;
    for (const auto& description : properties_)
        if (description.universalPropertyIdentifier() != TWLOlympusPropertyDescription::noMatch)
            known << identifierOf(description.universalPropertyIdentifier());
    for (const auto& [identifier, value] : manuallySetPropertyValues_) known << identifier;
    return known;
}

// Gives null both when the identifier has no Olympus name and when this camera did not describe
// it. The pointer leads into properties_, which a refresh replaces, so use it at once and do not
// keep it across a request.
const TWLOlympusPropertyDescription* TWLOlympusCamera::propertyDescriptionForIdentifier(TWLPropertyIdentifier identifier) const {
    const auto name = TWLOlympusPropertyDescription::olympusPropertyNameFromUniversalPropertyIdentifier(raw(identifier));
    if (!name) return nullptr;
    const auto it = properties_.find(*name);
    return it == properties_.end() ? nullptr : &*it;
}

void TWLOlympusCamera::setDerivedValue(TWLPropertyIdentifier identifier, const QVariant& value) {
    for (auto& entry : manuallySetPropertyValues_)
        if (entry.first == identifier) {
            // Stored before the observers run, since they are given what valueForProperty() reads
            // back. Leaving the loop right after matters too: an observer may set another derived
            // value, and that append could move the entries being walked.
            entry.second = value;
            return handleValueForUniversalPropertyChanged(identifier);
        }
    // Only the first value for an identifier lengthens the list of known properties, so this path
    // alone announces it. The value notice follows once the identifier can be looked up.
    announceKnownProperties([&] { manuallySetPropertyValues_.append({identifier, value}); });
    handleValueForUniversalPropertyChanged(identifier);
}

QVariant TWLOlympusCamera::valueForProperty(TWLPropertyIdentifier identifier) const {
    // Derived values are searched first and so cover a camera description with the same
    // identifier. When neither store knows it, the result is an invalid QVariant.
    for (const auto& [derived, value] : manuallySetPropertyValues_)
        if (derived == identifier) return value;
    const auto description = propertyDescriptionForIdentifier(identifier);
    return description ? description->universalCurrentValue() : QVariant();
}

QString TWLOlympusCamera::localizedDisplayValueForProperty(TWLPropertyIdentifier identifier) const {
    return localizedDisplayValueForValue(valueForProperty(identifier), identifier);
}

QString TWLOlympusCamera::localizedDisplayValueForValue(const QVariant& value, TWLPropertyIdentifier identifier) const {
    for (const auto& [derived, stored] : manuallySetPropertyValues_)
        if (derived == identifier) return TWLOlympusPropertyDescription::localizedValueForDerivedUniversalValue(stored, raw(identifier));
    const auto description = propertyDescriptionForIdentifier(identifier);
    return description && value.isValid() ? description->localizedDisplayValueForUniversalValue(value) : QString();
}

QVariantList TWLOlympusCamera::validSettableValuesForProperty(TWLPropertyIdentifier identifier) const {
    for (const auto& entry : manuallySetPropertyValues_)
        if (entry.first == identifier) return {};
    const auto description = propertyDescriptionForIdentifier(identifier);
    if (!description) return {};
    return description->universalValidSettableValues().value_or(QList<QVariant>());
}

std::shared_ptr<TWLPropertyProxy> TWLOlympusCamera::proxyForProperty(TWLPropertyIdentifier identifier) {
    // Refers to the map's own slot, which is created empty on the first request, so the assignment
    // below stores the proxy for later calls.
    auto& proxy = propertyProxyStore_[identifier];
    if (!proxy) proxy = TWLLegacyPropertyProxy::create(identifier, shared_from_this(), TWLLegacyPropertyProxy::FirstText::ofValue,
                                                        TWLLegacyPropertyProxy::FailedSet::clearsPending);
    return proxy;
}

QString TWLOlympusCamera::localizedDisplayNameForProperty(TWLPropertyIdentifier identifier) const {
    return TWLOlympusPropertyDescription::localizedDisplayNameForPropertyIdentifier(raw(identifier));
}

// ---- Setting

void TWLOlympusCamera::setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion completion) {
    setValue(value, identifier, std::move(completion), platform::DispatchQueue::main());
}

void TWLOlympusCamera::setValue(const QVariant& value, TWLPropertyIdentifier identifier, TWLErrorCompletion callback,
                                const platform::DispatchQueuePtr& callbackQueue) {
    const auto queue = callbackQueue ? callbackQueue : platform::DispatchQueue::main();
    // Posts the answer instead of calling it, so a refused set does not run the caller's
    // completion inside its own setValue() call.
    const auto answer = [queue, callback](const std::optional<platform::Error>& error) {
        if (callback) queue->async([callback, error] { callback(error); });
    };
    if (currentMode_ != QLatin1String(TWLOlympusCameraModeRecording)) return answer(failure(TWLErrorCode::IncorrectCommandCategory));
    const auto description = propertyDescriptionForIdentifier(identifier);
    // A property without a description yields no raw value, and the test below stops at that
    // before it touches the null description. An unknown property and an unsuitable value both end
    // as InvalidPropertyValue.
    const auto rawValue = description ? description->olympusValueForUniversalValue(value) : std::nullopt;
    // Only values the camera offers are written.
    if (!rawValue || !description->validValues().contains(*rawValue)) return answer(failure(TWLErrorCode::InvalidPropertyValue));
    // Copied, because the description belongs to properties_ and may be gone when the reply comes.
    // The reply looks the entry up again by this name and skips it if it is no longer there.
    const QString name = description->propertyName();
    std::weak_ptr<TWLOlympusCamera> weak = weak_from_this();
    performRequest(word(TWLOlympusEndPointSetCameraProperty),
                   {{word(TWLOlympusCommandParameter), word(TWLOlympusPropertySetValue)},
                    {word(TWLOlympusPropertyNameParameter), name}},
                   [weak, name, identifier, sent = *rawValue, queue, callback, answer](
                       const auto& error, const auto&, const std::optional<QByteArray>& body) {
        // An error leaves before anything local changes, so the stored value stays as it was and
        // no observer is called.
        if (error) {
            // Named by the camera's class, not by this file.
            TWLLog::log(TWLLogFlag::Error, "TWLOlympusCamera",
                        QStringLiteral("Set got error: %1, payload: %2")
                            .arg(error->localizedDescription(), QString::fromUtf8(body.value_or(QByteArray()))));
            return answer(error);
        }
        if (const auto self = weak.lock()) {
            if (auto it = self->properties_.find(name); it != self->properties_.end())
                it->handleSuccessfulSetValueRequestWithOlympusValue(sent);
            // The mode rules read property 9 back, so they have to follow the store above; run
            // earlier, they would hide and show by the old mode.
            if (identifier == TWLPropertyIdentifier(9)) self->updatePropertiesDependantOnAEMode(true);
            self->handleValueForOlympusPropertyNameChanged(name);
        }
        if (!callback) return;
        // On the right queue already, the completion runs directly, after the observers; from any
        // other queue it is posted.
        if (queue->isCurrent()) callback(std::nullopt);
        else answer(std::nullopt);
    }, setBody(*rawValue));
}

// ---- Observers

namespace {
template <class Block>
QString addObserver(std::map<TWLPropertyIdentifier, QList<std::pair<QString, Block>>>& store,
                    TWLPropertyIdentifier identifier, Block block) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    store[identifier].append({token, std::move(block)});
    return token;
}
template <class Block>
void removeObserver(std::map<TWLPropertyIdentifier, QList<std::pair<QString, Block>>>& store,
                    TWLPropertyIdentifier identifier, const QString& token) {
    const auto it = store.find(identifier);
    if (it == store.end()) return;
    // An unknown token removes nothing, and the identifier keeps its list even when that becomes
    // empty.
    it->second.removeIf([&](const auto& entry) { return entry.first == token; });
}
}  // namespace

QString TWLOlympusCamera::observeChangesToProperty(TWLPropertyIdentifier identifier, ValueObserver block) {
    return addObserver(valueObserverStore_, identifier, std::move(block));
}

void TWLOlympusCamera::removePropertyObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) {
    removeObserver(valueObserverStore_, identifier, token);
}

QString TWLOlympusCamera::observeValidSettableValuesForProperty(TWLPropertyIdentifier identifier, SettableValuesObserver block) {
    return addObserver(validObserverStore_, identifier, std::move(block));
}

void TWLOlympusCamera::removeSettableValuesObserverForProperty(TWLPropertyIdentifier identifier, const QString& token) {
    removeObserver(validObserverStore_, identifier, token);
}

void TWLOlympusCamera::handleValueForUniversalPropertyChanged(TWLPropertyIdentifier identifier) {
    const auto it = valueObserverStore_.find(identifier);
    if (it == valueObserverStore_.end()) return;
    // A copy: an observer may add or remove observers.
    const auto observers = it->second;
    // Value and text are read anew for each observer, so if one changes the property, those after
    // it get the newer value. An observer removed during the round is still called, since the copy
    // holds it.
    for (const auto& entry : observers) entry.second(identifier, valueForProperty(identifier), localizedDisplayValueForProperty(identifier));
}

void TWLOlympusCamera::handleValidSettableValuesForUniversalPropertyChanged(TWLPropertyIdentifier identifier) {
    const auto it = validObserverStore_.find(identifier);
    if (it == validObserverStore_.end()) return;
    const auto observers = it->second;
    for (const auto& entry : observers) entry.second(identifier, validSettableValuesForProperty(identifier));
}

void TWLOlympusCamera::handleValueForOlympusPropertyNameChanged(const QString& name) {
    const auto it = properties_.find(name);
    if (it != properties_.end()) handleValueForUniversalPropertyChanged(identifierOf(it->universalPropertyIdentifier()));
}

void TWLOlympusCamera::handleValidSettableValuesForOlympusPropertyNameChanged(const QString& name) {
    const auto it = properties_.find(name);
    // updatePropertiesDependantOnAEMode() passes three fixed names whether or not the camera
    // described them; this test drops those it did not.
    if (it != properties_.end()) handleValidSettableValuesForUniversalPropertyChanged(identifierOf(it->universalPropertyIdentifier()));
}

void TWLOlympusCamera::updatePropertiesDependantOnAEMode(bool notify) {
    // A missing property reads as an invalid QVariant, which converts to 0 and so matches none of
    // the numbers below.
    const uint64_t mode = valueForProperty(TWLPropertyIdentifier(9)).toULongLong();
    // A value the camera picks by itself in this mode offers nothing to set.
    const bool hideCompensation = mode == 4;
    // Mode 2 leaves shutter speed and compensation settable, mode 3 focal value and compensation,
    // and mode 4 shutter speed and focal value. Any other number, 0 included, leaves only
    // compensation.
    const bool hideShutter = mode != 2 && mode != 4;
    const bool hideAperture = mode != 3 && mode != 4;
    const std::pair<const char*, bool> hidden[] = {{TWLOlympusPropertyNameExposureCompensation, hideCompensation},
                                                   {TWLOlympusPropertyNameShutterSpeed, hideShutter},
                                                   {TWLOlympusPropertyNameFocalValue, hideAperture}};
    for (const auto& [name, hide] : hidden)
        if (auto it = properties_.find(word(name)); it != properties_.end()) it->setHideSettableValues(hide);
    if (!notify) return;
    for (const char* name : {TWLOlympusPropertyNameExposureCompensation, TWLOlympusPropertyNameFocalValue,
                             TWLOlympusPropertyNameShutterSpeed})
        handleValidSettableValuesForOlympusPropertyNameChanged(word(name));
}

// ---- Diagnostics

QByteArray TWLOlympusCamera::generateDiagnosticsReport() {
    // Only a null string becomes (null); one that is merely empty is printed as it is. Without
    // device info the camera lines keep their places and show (null).
    const auto orNull = [](const QString& text) { return text.isNull() ? QStringLiteral("(null)") : text; };
    const QString shortVersion = QString::number(TarnwellCoreVersionNumber, 'f', 1);
    QStringList lines;
    // The two-argument arg() fills both places in one pass, so a percent sequence inside the first
    // text is not taken for a place. Further down, the time is converted to UTC first, which makes
    // the fixed +0000 in its format true.
    lines << QStringLiteral("Camera: %1 %2")
                 .arg(orNull(deviceInfo_ ? deviceInfo_->manufacturer() : QString()),
                      orNull(deviceInfo_ ? deviceInfo_->model() : QString()))
          << QStringLiteral("Camera Version: ") + orNull(deviceInfo_ ? deviceInfo_->version() : QString())
          << QStringLiteral("Camera UID: ") + orNull(deviceInfo_ ? deviceInfo_->serialNumber() : QString())
          << QStringLiteral("Core Build Number: 1") << QStringLiteral("Core Short Version: ") + shortVersion
          << QStringLiteral("Core Verbose Version: TarnwellCore-") + shortVersion
          << QStringLiteral("Date Generated: ") +
                 platform::Clock::shared().currentDate().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"))
          << QString() << QStringLiteral("--") << QString() << QStringLiteral("Available API") << QString();
    if (deviceInfo_)
        for (const auto& endpoint : deviceInfo_->endpoints()) lines << endpoint.succinctDescription();
    lines << QString() << QStringLiteral("--") << QString() << QStringLiteral("Properties") << QString();
    // Prints the camera's own names and raw values; derived values are not included. A property
    // that accepts A and B ends in "Valid: A, B", and one without valid values ends in "Valid:
    // (null)".
    for (const auto& description : properties_)
        lines << QStringLiteral("%1: Current: %2, Valid: %3")
                     .arg(description.propertyName(), description.currentValue(),
                          description.validValues().isEmpty() ? QStringLiteral("(null)")
                                                              : description.validValues().join(QStringLiteral(", ")));
    return lines.join(QLatin1Char('\n')).toUtf8();
}

}  // namespace TarnwellCore
