// Runs as the program of a QEMU guest whose xHCI controller holds QEMU's own
// MTP device: finds it through the camera browser (libusb hot-plug), talks
// to it through the camera device and the USB PTP client, and prints one
// line per case on the console: "CASE <name> PASS|FAIL <detail>". A line
// "CUE <what>" asks the host to act (unplug, plug back in, add a file).
// The SHA-256 of the host's files come on the kernel command line
// (tolva.small=, tolva.large=).

#include "TarnwellCore/GenericWired/ICCameraDeviceExtension.h"
#include "TarnwellCore/TransportHelpers/ICCPTPTransport.h"
#include "TarnwellCore/TransportHelpers/PTPCode.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"
#include "TarnwellCore/TransportHelpers/USBPTPContainer.h"
#include "platform/devices/CameraDeviceBrowser.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QtEndian>
#include <cerrno>
#include <cstdio>
#include <functional>

using platform::CameraDevice;
using platform::CameraDevicePtr;
using platform::CameraItemPtr;
using platform::Error;

namespace {

constexpr quint16 getDeviceInfo = TarnwellCore::PTPOperationCodeGetDeviceInfo.rawValue;
constexpr quint16 getStorageIds = TarnwellCore::PTPOperationCodeGetStorageIDs.rawValue;
constexpr quint16 getStorageInfo = TarnwellCore::PTPOperationCodeGetStorageInfo.rawValue;
constexpr quint16 getObject = TarnwellCore::PTPOperationCodeGetObject.rawValue;
constexpr quint16 getPartialObject = TarnwellCore::PTPOperationCodeGetPartialObject.rawValue;
constexpr quint16 objectAddedEvent = TarnwellCore::PTPEventCodeObjectAdded.rawValue;
// 4 MiB, or 4194304 bytes. The 40 MiB file is read in ten such pieces when the device fills each
// of them.
constexpr quint32 largeReadPiece = 4u << 20;

// The device comes back on the host's EHCI controller, where its events
// reach the guest (see run-qemu-usb.py); the whole 40 MiB download comes
// last, so that its failure leaves the cases before it alone.
const QStringList plan = {"device-info",   "storages",            "object-list", "download-1MiB", "partial-1MiB",
                          "partial-40MiB", "unplug-mid-download", "replug",      "event-added",   "download-40MiB"};

// Names of the cases already printed. report() consults it so that the first result for a case
// stands, which is what lets stop() run over the whole plan at any point.
QMap<QString, QString> reported;

void report(const QString& name, bool pass, const QString& detail) {
    if (reported.contains(name)) return;
    reported.insert(name, detail);
    std::printf("CASE %s %s %s\n", qPrintable(name), pass ? "PASS" : "FAIL", qPrintable(detail));
    // The host reads these lines while the guest is still running, so they must not sit in the
    // stdio buffer.
    std::fflush(stdout);
}

// Returns at once. The caller then waits for the effect of the host's action, since the host sends
// no direct reply.
void cue(const QString& what) {
    std::printf("CUE %s\n", qPrintable(what));
    std::fflush(stdout);
}

// Runs the main thread's events until done() holds; false after timeoutMs.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds whatever the
    // timeout. Callbacks queued to the main thread run inside this loop, and a wait that did not
    // process events would never see them.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// The description is filled in last, so a percent sign in it is not taken for a placeholder. On
// Linux, where ETIMEDOUT is 110, a timeout from request() reads "guest/110 no answer".
QString describe(const Error& e) { return QStringLiteral("%1/%2 %3").arg(e.domain).arg(e.code).arg(e.localizedDescription()); }

// Gives 64 lowercase hex digits. The callers compare them as plain strings, so the sums on the
// kernel command line must be lowercase too.
QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Returns the "tolva." words keyed by what follows the prefix. If the file cannot be opened the
// map is empty, and the cases that compare checksums then fail because nothing matches.
QMap<QString, QString> commandLineValues() {
    QMap<QString, QString> values;
    QFile f(QStringLiteral("/proc/cmdline"));
    if (!f.open(QIODevice::ReadOnly)) return values;
    // simplified() removes the newline that ends the file, which would otherwise stick to the last
    // value.
    for (const QString& word : QString::fromLatin1(f.readAll()).simplified().split(u' ')) {
        const qsizetype eq = word.indexOf(u'=');
        // For "tolva.small=ab" the equals sign is at 11, so the key is mid(6, 5), "small", and the
        // value starts at 12. A word without an equals sign is skipped, and of two words with the
        // same key the later wins.
        if (word.startsWith(QStringLiteral("tolva.")) && eq > 0) values.insert(word.mid(6, eq - 6), word.mid(eq + 1));
    }
    return values;
}

// What the device tells its delegates: removal, raw events, added items.
struct Listener : platform::CameraDeviceDelegate {
    // Set once and never cleared, so connect() makes a new Listener for each session; with a
    // reused one its wait for the catalog would end at once.
    bool ready = false;
    bool removed = false;
    QList<quint16> eventCodes;
    QStringList addedNames;
    void deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice&) override { ready = true; }
    void didRemoveDevice(CameraDevice&) override { removed = true; }
    void cameraDeviceDidReceivePTPEvent(CameraDevice&, const QByteArray& event) override {
        // The event is a PTP USB container: four bytes of length, two of type, then the code in
        // bytes 6 and 7, little-endian. Anything under 8 bytes holds no full code. For
        // ObjectAdded, 0x4002, those bytes are 02 40.
        if (event.size() < 8) return;
        eventCodes << qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(event.constData()) + 6);
        std::printf("EVENT 0x%04x, %d bytes\n", unsigned(eventCodes.last()), int(event.size()));
        std::fflush(stdout);
    }
    void cameraDeviceDidAddItems(CameraDevice&, const QList<CameraItemPtr>& items) override {
        // An item without a name is entered as an empty string.
        for (const auto& item : items) addedNames << item->name.value_or(QString());
    }
};

// The outcome of one request. After a timeout done stays false but error is set, so callers need
// to look at error and response, not at done.
struct Answer {
    bool done = false;
    std::optional<TarnwellCore::TWLPTPMessage> response;
    std::optional<Error> error;
};

// One request through the USB PTP client, waited for.
Answer request(TarnwellCore::ICCPTPTransport& transport, quint16 code, QList<quint32> parameters, int timeoutMs) {
    // Shared with the callback, so an answer that arrives after the timeout still writes to live
    // memory. The caller gets a copy, which such a late answer cannot change.
    auto answer = std::make_shared<Answer>();
    transport.writeRequest(
        TarnwellCore::TWLPTPMessage::requestWithCommand(code, std::move(parameters)), {},
        [answer](const std::optional<TarnwellCore::TWLPTPMessage>& response, const std::optional<Error>& error) {
            answer->response = response;
            answer->error = error;
            answer->done = true;
        },
        platform::DispatchQueue::main());
    // A timeout is stored as an error, so succeeded() and failure() treat it like a failed
    // transfer.
    if (!waitFor([&] { return answer->done; }, timeoutMs))
        answer->error = Error(QStringLiteral("guest"), ETIMEDOUT, QStringLiteral("no answer"));
    return *answer;
}

// Checks the error first, then a missing response, then the response code. A request that
// succeeded but lacked the data phase the caller needs is therefore reported as "response 0x2001".
QString failure(const Answer& a) {
    if (a.error) return describe(*a.error);
    if (!a.response) return QStringLiteral("no response");
    return QStringLiteral("response 0x%1").arg(a.response->responseCode(), 4, 16, QLatin1Char('0'));
}
// 0x2001 is the PTP response code for OK. It does not promise a data phase; callers that read one
// check for it separately.
bool succeeded(const Answer& a) { return !a.error && a.response && a.response->responseCode() == 0x2001; }

struct PieceRead {
    QByteArray data;
    std::optional<Error> error;
    bool done = false;
};

// Reads the item with GetPartialObject in pieces; afterFirst runs once the
// first piece is in.
PieceRead readInPieces(const CameraDevicePtr& device, const CameraItemPtr& item, quint32 piece, int timeoutMs,
                       const std::function<void()>& afterFirst = {}) {
    // Held by the callbacks as well as by this function, because a read that timed out may still
    // complete after the return.
    auto read = std::make_shared<PieceRead>();
    // The stored function holds a pointer to itself so that a completion can start the next
    // request. That is a reference cycle, and clearing the function after the wait breaks it; it
    // also keeps a late completion from asking for more.
    auto next = std::make_shared<std::function<void()>>();
    *next = [read, device, item, piece, next, afterFirst] {
        // The offset is the number of bytes received so far, so a short answer leaves no gap. With
        // 300001-byte pieces filled by the device, a 1 MiB file is read at 0, 300001, 600002 and
        // 900003, the last giving 148573 bytes.
        const quint64 offset = quint64(read->data.size());
        device->requestReadData(item, offset, piece,
                                [read, item, next, afterFirst, offset](const QByteArray& data,
                                                                       const std::optional<Error>& error) {
                                    // Empty data without an error also ends the read, since asking
                                    // again at the same offset might never finish. error is then
                                    // unset and data is short, so callers must check the content
                                    // themselves.
                                    if (error || data.isEmpty()) {
                                        read->error = error;
                                        read->done = true;
                                        return;
                                    }
                                    read->data.append(data);
                                    // Runs before the second request goes out, so unplug() gives
                                    // its cue with most of the large file still to be read.
                                    if (offset == 0 && afterFirst) afterFirst();
                                    if (quint64(read->data.size()) >= item->size) {
                                        read->done = true;
                                        return;
                                    }
                                    if (*next) (*next)();  // none once the wait gave up
                                });
    };
    (*next)();
    // The timeout covers the whole read, not one piece. The bytes received up to then stay in data
    // next to the error.
    if (!waitFor([&] { return read->done; }, timeoutMs))
        read->error = Error(QStringLiteral("guest"), ETIMEDOUT, QStringLiteral("read did not end"));
    *next = nullptr;
    return *read;
}

// Returns the first exact match in the catalog, or null, which callers must check. An item that
// has no name never matches.
CameraItemPtr fileNamed(const CameraDevicePtr& device, const QString& name) {
    for (const auto& item : device->mediaFiles())
        if (item->name == name) return item;
    return nullptr;
}

class Run {
public:
    // Runs the cases in a fixed order. deviceInfo() comes before partial(), which consults the
    // operations it stored, and unplug() before replug(). The result is 0 whatever the cases gave;
    // their outcome is in the console lines.
    int exec() {
        auto& browser = platform::CameraDeviceBrowser::shared();
        // Registered before start() so that a device found at once is not missed. The observer
        // just queues devices, and the waits in exec(), unplug() and replug() pick them up.
        browser.addObserver([this](const CameraDevicePtr& device, bool added) {
            if (added) arrivals_ << device;
            else departures_ << device;
        });
        if (!browser.start()) return stop(QStringLiteral("libusb hot-plug unavailable"));
        if (!waitFor([&] { return !arrivals_.isEmpty(); }, 30000))
            return stop(QStringLiteral("no still-image device within 30 s"));
        // Taken out of the queue, so that it is not mistaken later for the device plugged back in.
        device_ = arrivals_.takeFirst();
        if (!connect()) return stop(QStringLiteral("the session did not open"));

        deviceInfo();
        storages();
        objectList();
        const auto sums = commandLineValues();
        download(QStringLiteral("download-1MiB"), QStringLiteral("small.bin"), sums.value(QStringLiteral("small")));
        // The piece size does not divide 1 MiB, so this case covers a short last piece, while the
        // 4 MiB pieces below fit the large file exactly.
        partial(QStringLiteral("partial-1MiB"), QStringLiteral("small.bin"), sums.value(QStringLiteral("small")),
                300001);
        partial(QStringLiteral("partial-40MiB"), QStringLiteral("large.bin"), sums.value(QStringLiteral("large")),
                largeReadPiece);
        unplug();
        // The remaining cases need a working session. When the device does not return, stop()
        // reports them as "not run".
        if (replug()) {
            eventAdded();
            download(QStringLiteral("download-40MiB"), QStringLiteral("large.bin"),
                     sums.value(QStringLiteral("large")));
        }
        return stop(QStringLiteral("not run"));
    }

private:
    // Every case not reported yet fails with why.
    int stop(const QString& why) {
        // report() ignores names that already have a result, so after a complete run this prints
        // nothing.
        for (const QString& name : plan) report(name, false, why);
        return 0;
    }

    // Used for the first session and again after the replug. It replaces the listener and the
    // transport, so flags and events of the earlier session do not carry over.
    bool connect() {
        listener_ = std::make_shared<Listener>();
        // Added before the session is opened, so that the notice of a complete catalog finds its
        // listener.
        TarnwellCore::ICCameraDeviceExtension::addDelegate(device_, listener_);
        transport_ = TarnwellCore::ICCPTPTransport::create(device_);
        std::optional<Error> error;
        bool opened = false;
        device_->requestOpenSession([&](const std::optional<Error>& e) {
            error = e;
            opened = true;
        });
        // The steps are checked in order: an answer within 20 s, no error in it, then up to 30 s
        // for the catalog, which the later cases search by file name.
        return waitFor([&] { return opened; }, 20000) && !error && waitFor([&] { return listener_->ready; }, 30000);
    }

    void deviceInfo() {
        const Answer a = request(*transport_, getDeviceInfo, {}, 20000);
        if (!succeeded(a) || !a.response->dataPhase())
            return report(QStringLiteral("device-info"), false, failure(a));
        // Kept for partial(). If the request failed or the payload could not be parsed, info_
        // stays null and partial() tries its read without checking for support.
        info_ = TarnwellCore::TWLPTPDeviceInfo::fromDeviceInfoPayload(*a.response->dataPhase());
        if (!info_ || info_->model().isEmpty() || !info_->supportedOperations().contains(getObject))
            return report(QStringLiteral("device-info"), false, QStringLiteral("unreadable or without GetObject"));
        report(QStringLiteral("device-info"), true,
               QStringLiteral("%1 %2, %3 operations").arg(info_->manufacturer(), info_->model())
                   .arg(info_->supportedOperations().size()));
    }

    void storages() {
        const Answer ids = request(*transport_, getStorageIds, {}, 20000);
        if (!succeeded(ids) || !ids.response->dataPhase())
            return report(QStringLiteral("storages"), false, failure(ids));
        const QByteArray& b = *ids.response->dataPhase();
        QList<quint32> list;
        // The payload is a 32-bit count followed by 32-bit ids, so reading starts at 4. Twelve
        // bytes give the ids at 4 and 8; a tail shorter than four bytes is ignored.
        for (qsizetype at = 4; at + 4 <= b.size(); at += 4)
            list << qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(b.constData()) + at);
        // The client's list must equal the one the camera device holds, order included. This
        // checks the two routes to the same device against each other.
        if (list.isEmpty() || list != device_->storageIds())
            return report(QStringLiteral("storages"), false, QStringLiteral("%1 ids, the catalog has %2")
                                                                 .arg(list.size()).arg(device_->storageIds().size()));
        const Answer storage = request(*transport_, getStorageInfo, {list.first()}, 20000);
        if (!succeeded(storage)) return report(QStringLiteral("storages"), false, failure(storage));
        report(QStringLiteral("storages"), true, QStringLiteral("%1 storage(s), first 0x%2")
                                                     .arg(list.size()).arg(list.first(), 8, 16, QLatin1Char('0')));
    }

    void objectList() {
        const auto small = fileNamed(device_, QStringLiteral("small.bin"));
        const auto large = fileNamed(device_, QStringLiteral("large.bin"));
        // The sizes are exact: 1048576 and 41943040 bytes. A file that is missing shows as -1 in
        // the detail.
        const bool ok = small && large && small->size == (1u << 20) && large->size == (40u << 20);
        report(QStringLiteral("object-list"), ok,
               QStringLiteral("%1 files; small.bin %2 bytes, large.bin %3 bytes")
                   .arg(device_->mediaFiles().size())
                   .arg(small ? qint64(small->size) : -1)
                   .arg(large ? qint64(large->size) : -1));
    }

    // GetObject, the whole object in one data phase, through the device's
    // pass-through under the client: the client gives any request 5 s in
    // all, the device times out only while no byte arrives.
    void download(const QString& name, const QString& file, const QString& expected) {
        const auto item = fileNamed(device_, file);
        if (!item) return report(name, false, file + QStringLiteral(" not in the catalog"));
        struct Download {
            QByteArray data, response;
            std::optional<Error> error;
            bool done = false;
        };
        // Shared with the callback for the same reason as in request(): the answer may come after
        // this function has given up.
        auto d = std::make_shared<Download>();
        TarnwellCore::ICCameraDeviceExtension::sendPTPCommand(
            device_, TarnwellCore::USBPTPContainer::command(TarnwellCore::TWLPTPMessage::typeCommand, getObject, 0,
                                                            {item->handle}),
            std::nullopt, [d](const QByteArray& in, const QByteArray& response, const std::optional<Error>& error) {
                d->data = in;
                d->response = response;
                d->error = error;
                d->done = true;
            });
        if (!waitFor([&] { return d->done; }, 120000)) return report(name, false, QStringLiteral("no answer"));
        if (d->error) return report(name, false, describe(*d->error));
        // The response code sits at offset 6 of the container, as in an event. A response too
        // short to hold it counts as 0, which fails the case.
        const quint16 code = d->response.size() >= 8 ? qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(
                                                           d->response.constData()) + 6)
                                                     : 0;
        const QString sum = sha256(d->data);
        report(name, code == 0x2001 && sum == expected,
               QStringLiteral("response 0x%1, %2 bytes, sha256 %3")
                   .arg(code, 4, 16, QLatin1Char('0')).arg(d->data.size()).arg(sum));
    }

    // GetPartialObject in pieces of the given size, where the device offers it.
    void partial(const QString& name, const QString& file, const QString& expected, quint32 piece) {
        // Without GetPartialObject there is nothing to test, so the case passes and the detail
        // says why.
        if (info_ && !info_->supportedOperations().contains(getPartialObject))
            return report(name, true, QStringLiteral("the device does not offer GetPartialObject"));
        const auto item = fileNamed(device_, file);
        if (!item) return report(name, false, file + QStringLiteral(" not in the catalog"));
        const PieceRead read = readInPieces(device_, item, piece, 120000);
        if (read.error) return report(name, false, describe(*read.error));
        const QString sum = sha256(read.data);
        report(name, sum == expected,
               QStringLiteral("%1 bytes in pieces of %2, sha256 %3").arg(read.data.size()).arg(piece).arg(sum));
    }

    void eventAdded() {
        const QString name = QStringLiteral("added.txt");
        cue(QStringLiteral("add-file ") + name);
        // The wait is for the item to reach the catalog; the raw event must have been seen by the
        // time it ends. Both come from the listener made after the replug, so events from before
        // the unplug do not count.
        const bool added = waitFor([&] { return listener_->addedNames.contains(name); }, 30000);
        const bool event = listener_->eventCodes.contains(objectAddedEvent);
        report(QStringLiteral("event-added"), added && event,
               QStringLiteral("ObjectAdded %1, item %2").arg(event ? "seen" : "missing", added ? "added" : "missing"));
    }

    // The device leaves while a download runs: the download ends with the
    // disconnection error, and the device is reported gone.
    void unplug() {
        const auto item = fileNamed(device_, QStringLiteral("large.bin"));
        if (!item) return report(QStringLiteral("unplug-mid-download"), false, QStringLiteral("large.bin missing"));
        // The cue is given after the first 4 MiB, and the host then has the rest of the 60 s to
        // pull the device. A timeout gives an error from the "guest" domain, which does not pass
        // as a disconnection.
        const PieceRead read = readInPieces(device_, item, largeReadPiece, 60000,
                                            [] { cue(QStringLiteral("unplug")); });
        if (!read.error)
            return report(QStringLiteral("unplug-mid-download"), false,
                          QStringLiteral("the download ended before the unplug (%1 bytes)").arg(read.data.size()));
        // Two separate reports are required: the device's own delegate call and the browser's
        // departure.
        const bool gone = waitFor([&] { return listener_->removed && !departures_.isEmpty(); }, 20000);
        const bool disconnected = read.error->domain == CameraDevice::errorDomain() && read.error->code == ENODEV;
        report(QStringLiteral("unplug-mid-download"), disconnected && gone,
               QStringLiteral("after %1 bytes: %2; device %3")
                   .arg(read.data.size())
                   .arg(describe(*read.error), gone ? "reported gone" : "not reported gone"));
    }

    // True when the device came back with its files.
    bool replug() {
        cue(QStringLiteral("replug"));
        // Drops arrivals noted earlier, so that the device taken below is a new one.
        arrivals_.clear();
        if (!waitFor([&] { return !arrivals_.isEmpty(); }, 60000)) {
            report(QStringLiteral("replug"), false, QStringLiteral("no arrival within 60 s"));
            return false;
        }
        // Lets go of the old transport while device_ still refers to the old device, before
        // connect() builds the next one.
        transport_.reset();
        device_ = arrivals_.takeFirst();
        if (!connect()) {
            report(QStringLiteral("replug"), false, QStringLiteral("the session did not open"));
            return false;
        }
        const bool listed = fileNamed(device_, QStringLiteral("small.bin")) != nullptr;
        report(QStringLiteral("replug"), listed,
               QStringLiteral("%1 found again, %2 files").arg(device_->name()).arg(device_->mediaFiles().size()));
        // Tells exec() whether the cases that need the returned device can run.
        return listed;
    }

    // Filled by the browser's observer. Entries in arrivals_ are removed as they are used, while
    // those in departures_ stay.
    QList<CameraDevicePtr> arrivals_, departures_;
    CameraDevicePtr device_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<TarnwellCore::ICCPTPTransport> transport_;
    // Comes from the first connection and is not read again after the replug.
    std::shared_ptr<TarnwellCore::TWLPTPDeviceInfo> info_;
};

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the first waitFor(), which processes its events.
    QCoreApplication app(argc, argv);
    // Names the cases before the first can run, so the host knows which results to expect even if
    // the guest stops early.
    std::printf("PLAN %s\n", qPrintable(plan.join(u' ')));
    std::fflush(stdout);
    Run run;
    return run.exec();
}
