/*
 * Keeps the printer records handed out so far, each beside the stored map it was decoded from or
 * written as. Reading goes through of(), which pairs the settings' stored maps with kept records,
 * decodes those without a match and then replaces the kept set. write() replaces the settings'
 * list and the kept set together, so the next read finds the same objects. Both assert the main
 * thread, since the kept set has no lock.
 */
#include "printing/AirprintPrinters.h"

#include "model/DecodingError.h"
#include "platform/foundation/AssertOn.h"
#include "session/Current.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"

namespace tolva {

namespace {

struct Entry {
    QVariantMap decodedFrom;
    std::shared_ptr<AirprintPrinter> record;
};

struct Records {
    std::vector<Entry> entries;
};

Records& records() { return contextSlot<Records>(); }

}  // namespace

AirprintPrinters::List AirprintPrinters::of(const DeviceSettings& settings) {
    platform::assertOnMain();
    std::vector<Entry> previous = std::move(records().entries);
    std::vector<Entry> next;
    List list;
    try {
        for (const QVariantMap& stored : settings._airPrintPrinters) {
            auto same = std::find_if(previous.begin(), previous.end(), [&](const Entry& e) {
                // The second test finds a record changed since it was decoded: its old map no
                // longer equals the stored one, but its present form does.
                return e.record && (e.decodedFrom == stored || e.record->storedForm() == stored);
            });
            std::shared_ptr<AirprintPrinter> record;
            if (same != previous.end()) {
                record = std::move(same->record);
                // A kept entry serves one stored entry. With the same map stored twice and kept
                // once, the first takes the kept record and the second is decoded into its own.
                previous.erase(same);
            } else {
                record = AirprintPrinter::decode(stored);
            }
            next.push_back({stored, record});
            list.push_back(record);
        }
    } catch (const DecodingError& error) {
        WLog(QStringLiteral("DeviceSettings: ERROR, could not decode printers - ") + error.description());
        // One bad entry drops the records already matched too; the kept set ends up empty, so the
        // next call decodes from scratch.
        next.clear();
        list.clear();
    }
    records().entries = std::move(next);
    return list;
}

AirprintPrinters::List AirprintPrinters::current() {
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    return settings ? of(*settings) : List{};
}

AirprintPrinters::List AirprintPrinters::usable(const std::optional<DeviceSettings>& settings) {
    if (!settings) return {};
    List list = of(*settings);
    // Filters the returned copy; records without a live printer stay in the kept set.
    std::erase_if(list, [](const std::shared_ptr<AirprintPrinter>& p) { return !p->printer; });
    return list;
}

void AirprintPrinters::write(DeviceSettings& settings, const List& printers) {
    platform::assertOnMain();
    std::vector<Entry> entries;
    settings._airPrintPrinters.clear();
    for (const std::shared_ptr<AirprintPrinter>& p : printers) {
        QVariantMap stored = p->encode();
        settings._airPrintPrinters.push_back(stored);
        entries.push_back({std::move(stored), p});
    }
    records().entries = std::move(entries);
}

void AirprintPrinters::writeToCurrent(const List& printers) {
    std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (!settings) return;
    // Changes a local copy, which takes effect with the set call below; by then the kept records
    // already match it.
    write(*settings, printers);
    Current::setDeviceSettings(std::move(settings));
}

}  // namespace tolva
