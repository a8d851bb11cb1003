/*
 * Keeps one set of session values per context behind static getters and setters, and tells
 * observers when they change. Getters of stored values copy them out of State under the Holder's
 * mutex. Setters go through publish() or publishWith(), which store under that mutex but notify
 * with it released. event(), tenantId() and privilegeFlags() store nothing and are worked out from
 * the event id or the account on each call.
 */
#include "session/Current.h"

#include "model/PrivilegeFlags.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

#include <mutex>

namespace tolva {

namespace {
// Serves both directions, rawValue() and fromRawValue(), so the two can't disagree. A new mode
// needs a row here and a larger count in the type.
constexpr platform::CaseTextTable<Current::TarnwellSoftExposureSimulationMode, 2> kSimulationModes{{
    {Current::TarnwellSoftExposureSimulationMode::off, "off"},
    {Current::TarnwellSoftExposureSimulationMode::on, "on"},
}};

struct State {
    std::optional<QString> eventId;
    std::optional<QVariantMap> userAccount;
    std::optional<DeviceSettings> deviceSettings;
    std::optional<DeviceSettingsGlobal> deviceSettingsGlobal;
    std::shared_ptr<GuestSession> guestSession;
    qint64 startGuestSessionCount = 0;
    bool isPreviewMode = false;
    std::optional<QString> eventAlbum;
    std::optional<QString> templatesOnlyAlbum;
    std::optional<QString> rehydrationPromptedEventId;
    Current::TarnwellSoftExposureSimulationMode tarnwellSoftExposureSimulationMode =
        Current::TarnwellSoftExposureSimulationMode::off;
    std::optional<QUrl> airPrintPrinterUrl;
};

// Joins the values, their lock and the observer list. State is reachable only through read(),
// publish() and publishWith(), so no access can miss the lock.
class Holder : public platform::Observable {
public:
    Holder() {
        // The three dependent values have no setter that could announce them, so their keys are
        // tied to the stored key they are computed from. Setting the account thus also notifies
        // observers of "tenantId" and "privilegeFlags", even if those results came out the same.
        setDependentKeys(Current::eventKey, {Current::eventIdKey});
        setDependentKeys(Current::tenantIdKey, {Current::userAccountKey});
        setDependentKeys(Current::privilegeFlagsKey, {Current::userAccountKey});
    }

    template <class F>
    auto read(F&& f) const {
        // The `auto` return type makes the result a copy, finished before the lock is released.
        // The callback must not call another Current getter, because the mutex is not recursive.
        std::lock_guard lock(mutex_);
        return f(state_);
    }

    // Stores the value and tells the key's observers once. Equal values are
    // no change unless `always` (records compare by id only).
    template <class T>
    void publish(const QString& key, T State::*member, T value, bool always = false) {
        {
            std::lock_guard lock(mutex_);
            // Comparison uses the type's own ==: the account by its whole map, the guest session
            // by pointer. Setting preview mode to true twice therefore notifies once.
            if (!always && state_.*member == value) return;
        }
        // Both notifications run outside the lock. An observer will usually call a getter to fetch
        // the new value, and that would deadlock if this thread still held the mutex.
        willChangeValue(key);
        {
            std::lock_guard lock(mutex_);
            state_.*member = std::move(value);
        }
        didChangeValue(key);
    }

    // For two members that change together.
    template <class F>
    void publishWith(const QString& key, F&& assign) {
        // There is no equality check here, so observers are told even if `assign` leaves the state
        // as it was.
        willChangeValue(key);
        {
            std::lock_guard lock(mutex_);
            assign(state_);
        }
        didChangeValue(key);
    }

private:
    mutable std::mutex mutex_;
    State state_;
};

Holder& holder() { return contextSlot<Holder>(); }
}  // namespace

QString rawValue(Current::TarnwellSoftExposureSimulationMode mode) { return platform::textForCase(kSimulationModes, mode); }

std::optional<Current::TarnwellSoftExposureSimulationMode> fromRawValue(platform::RawTag<Current::TarnwellSoftExposureSimulationMode>, const QString& raw) {
    return platform::caseForText(kSimulationModes, raw);
}

platform::Observable::Token Current::observe(const QString& key, std::function<void()> handler) {
    // The change record is dropped, so a handler gets no old or new value and has to read the
    // current one through the getter.
    return holder().observe(key, 0, [handler = std::move(handler)](const platform::Observable::Change&) { handler(); });
}

std::optional<QString> Current::eventId() {
    return holder().read([](const State& s) { return s.eventId; });
}

void Current::setEventId(std::optional<QString> eventId) { holder().publish(eventIdKey, &State::eventId, std::move(eventId)); }

std::optional<Event> Current::event() {
    const std::optional<QString> id = eventId();
    if (!id) return std::nullopt;
    // An id can be set before its event is cached. Until then eventId() has a value while this
    // returns none, and callers must handle that state.
    const auto it = Event::cache().constFind(*id);
    if (it == Event::cache().cend()) return std::nullopt;
    return *it;
}

std::optional<QVariantMap> Current::userAccount() {
    return holder().read([](const State& s) { return s.userAccount; });
}

void Current::setUserAccount(std::optional<QVariantMap> account) {
    holder().publish(userAccountKey, &State::userAccount, std::move(account));
}

std::optional<QString> Current::tenantId() {
    const std::optional<QVariantMap> account = userAccount();
    if (!account) return std::nullopt;
    // A missing key or a value that is no list turns into an empty list, which gives none.
    const QVariantList tenants = account->value(QStringLiteral("brismereTenants")).toList();
    if (tenants.isEmpty()) return std::nullopt;
    const QVariant tenantId = tenants.first().toMap().value(QStringLiteral("tenantId"));
    // Checking the type avoids QVariant's conversions: a numeric id such as 42 gives none instead
    // of the text "42". A missing "tenantId" is an invalid variant and ends here too.
    if (tenantId.typeId() != QMetaType::QString) return std::nullopt;
    return tenantId.toString();
}

QList<PrivilegeFlags> Current::privilegeFlags() {
    QList<PrivilegeFlags> flags;
    const std::optional<QVariantMap> account = userAccount();
    if (!account) return flags;
    // Names that match no known flag are skipped without failing the rest, so three stored names
    // with one unknown give two flags. Duplicates are kept.
    for (const QVariant& raw : account->value(QStringLiteral("privilegeFlags")).toList())
        if (const std::optional<PrivilegeFlags> flag = platform::fromRawValue<PrivilegeFlags>(raw.toString())) flags.append(*flag);
    return flags;
}

std::optional<DeviceSettings> Current::deviceSettings() {
    return holder().read([](const State& s) { return s.deviceSettings; });
}

void Current::setDeviceSettings(std::optional<DeviceSettings> settings) {
    // `always` is set because two settings records with the same id compare equal even when their
    // contents differ. Without it, an edited record would be neither stored nor announced.
    holder().publish(deviceSettingsKey, &State::deviceSettings, std::move(settings), true);
}

std::optional<DeviceSettingsGlobal> Current::deviceSettingsGlobal() {
    return holder().read([](const State& s) { return s.deviceSettingsGlobal; });
}

void Current::setDeviceSettingsGlobal(std::optional<DeviceSettingsGlobal> settings) {
    holder().publish(deviceSettingsGlobalKey, &State::deviceSettingsGlobal, std::move(settings), true);
}

std::shared_ptr<GuestSession> Current::guestSession() {
    return holder().read([](const State& s) { return s.guestSession; });
}

void Current::setGuestSession(std::shared_ptr<GuestSession> session) {
    holder().publish(guestSessionKey, &State::guestSession, std::move(session));
}

qint64 Current::startGuestSessionCount() {
    return holder().read([](const State& s) { return s.startGuestSessionCount; });
}

void Current::setStartGuestSessionCount(qint64 count) {
    holder().publish(startGuestSessionCountKey, &State::startGuestSessionCount, count);
}

bool Current::isPreviewMode() {
    return holder().read([](const State& s) { return s.isPreviewMode; });
}

void Current::setIsPreviewMode(bool previewMode) { holder().publish(isPreviewModeKey, &State::isPreviewMode, previewMode); }

std::optional<QString> Current::eventAlbum() {
    return holder().read([](const State& s) { return s.eventAlbum; });
}

std::optional<QString> Current::templatesOnlyAlbum() {
    return holder().read([](const State& s) { return s.templatesOnlyAlbum; });
}

void Current::setEventAlbums(std::optional<QString> eventAlbum, std::optional<QString> templatesOnlyAlbum) {
    // Both identifiers change under one lock and share one key, so observers hear a single change
    // and never find the new event album beside the old templates album.
    holder().publishWith(eventAlbumsKey, [&](State& s) {
        s.eventAlbum = std::move(eventAlbum);
        s.templatesOnlyAlbum = std::move(templatesOnlyAlbum);
    });
}

std::optional<QString> Current::rehydrationPromptedEventId() {
    return holder().read([](const State& s) { return s.rehydrationPromptedEventId; });
}

void Current::setRehydrationPromptedEventId(std::optional<QString> eventId) {
    holder().publish(rehydrationPromptedEventIdKey, &State::rehydrationPromptedEventId, std::move(eventId));
}

Current::TarnwellSoftExposureSimulationMode Current::tarnwellSoftExposureSimulationMode() {
    return holder().read([](const State& s) { return s.tarnwellSoftExposureSimulationMode; });
}

void Current::setTarnwellSoftExposureSimulationMode(TarnwellSoftExposureSimulationMode mode) {
    // The old mode is read before publishing, since the log line below needs it after it has been
    // overwritten. Setting the same mode again still notifies and logs.
    const TarnwellSoftExposureSimulationMode old = tarnwellSoftExposureSimulationMode();
    holder().publish(tarnwellSoftExposureSimulationModeKey, &State::tarnwellSoftExposureSimulationMode, mode, true);
    WLog(QStringLiteral("tarnwellSoftExposureSimulationMode ") + rawValue(old) + QStringLiteral(" -> ") + rawValue(mode));
}

std::optional<QUrl> Current::airPrintPrinterUrl() {
    return holder().read([](const State& s) { return s.airPrintPrinterUrl; });
}

void Current::setAirPrintPrinterUrl(std::optional<QUrl> url) {
    holder().publish(airPrintPrinterUrlKey, &State::airPrintPrinterUrl, std::move(url));
}

void Current::clearAccountState() {
    setUserAccount(std::nullopt);
    // Listeners are stopped before the settings are cleared; in the reverse order, an update
    // arriving between the two steps could fill them again.
    DeviceSettingsGlobal::stopListener();
    DeviceSettings::stopListener();
    setDeviceSettings(std::nullopt);
    setDeviceSettingsGlobal(std::nullopt);
    // This gives up only the reference held here; the session object lives on while someone else
    // shares it.
    setGuestSession(nullptr);
}

}  // namespace tolva
