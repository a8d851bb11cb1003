#pragma once
// One AI portrait job for one guest session: renders the guest's photo into
// a 1024x1024 JPEG, sends the job request, listens to the job document,
// passes its status and wait on, downloads the styled image and hands it to
// the session as a new photo. When the session's media become final while
// the job runs, it asks the backend to deliver the result instead.
//
// `stateLock` guards state, stopped and docId (short reads and writes, taken
// and released on one thread). `queue` runs start (the caller puts it there), the listening
// set-up and every snapshot. The result is fetched only over https (http
// only from the configured loopback service), at most 20 MB within 60 s,
// and must decode as an image.

#include "backend/VivrelJobDoc.h"
#include "model/Template.h"
#include "platform/foundation/DispatchQueue.h"

#include <QDateTime>
#include <QImage>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace platform::cloud {
class ListenerRegistration;
}

namespace tolva {

class GuestSession;

class VivrelProcessor : public std::enable_shared_from_this<VivrelProcessor> {
public:
    struct State {
        enum class Kind { listening, virginal, uploading, uploaded, downloading, done, failed };
        Kind kind = Kind::virginal;
        std::optional<VivrelJobDoc> document;  // listening only
        static State listening(std::optional<VivrelJobDoc> doc) { return {Kind::listening, std::move(doc)}; }
        static State of(Kind kind) { return {kind, std::nullopt}; }
    };

    static constexpr int canvasSide = 1024;
    static constexpr qint64 maxResultBytes = 20 * 1024 * 1024;
    static constexpr int downloadTimeoutSeconds = 60;

    // Fills the guest session's hooks: the server-process case when its media
    // become final, and the skip of its own send after it.
    static void installSeams();

    explicit VivrelProcessor(const std::shared_ptr<GuestSession>& guestSession);
    ~VivrelProcessor();

    // Runs on `queue`, once, while virginal. The completion tells whether a
    // job exists to listen to.
    void start(const QImage& image, const Template& sessionTemplate, const std::shared_ptr<GuestSession>& guestSession,
               const QString& tenantId, const QString& galleryId, const QString& eventId, const QString& filterName,
               VivrelPersonType personType, const QString& sourceFilename, const QString& sourceShutterDate,
               std::function<void(bool)> completion);
    // Returns at once; statusChanged for every snapshot before the fetch,
    // completion once when the job ends.
    void listenToDocId(std::function<void(VivrelWait, VivrelJobStatus)> statusChanged, std::function<void(bool)> completion);
    void stop();
    void allMediaIsFinal();

    // A copy of the state, read under stateLock.
    State currentState() const;

    // Where the photo is drawn on the canvas: scaled down to cover it, never
    // up; landscape centred, else top-aligned.
    static QRectF drawRect(const QSizeF& photo);
    // The canvas with the photo, opaque black outside it.
    static QImage renderCanvas(const QImage& photo);
    // The canvas as a JPEG at 0.8 in Base64; none when encoding fails.
    static std::optional<QString> encodedCanvas(const QImage& photo);
    // [width, height] of the template's first media slot, or of the template.
    static QList<qint64> aspectRatio(const Template& t);
    // Whether the result may be fetched from url.
    static bool isAllowedResultAddress(const QUrl& url);

    const std::shared_ptr<platform::DispatchQueue> queue;
    mutable std::mutex stateLock;
    std::weak_ptr<GuestSession> guestSession;
    std::atomic<bool> serverProcessInitiated{false};

private:
    void removeListener();
    void setState(State state);
    void handleSnapshot(const std::optional<VivrelJobDoc>& doc, const std::shared_ptr<bool>& fetchStarted,
                        const std::function<void(VivrelWait, VivrelJobStatus)>& statusChanged,
                        const std::function<void(bool)>& completion);
    void download(const QUrl& url, std::function<void(bool)> completion);
    void downloaded(std::optional<QByteArray> bytes, std::optional<QString> error, std::function<void(bool)> completion);
    static void sendCancel(const QString& docId);

    std::mutex listenerMutex_;  // the registration is removed from several threads
    std::shared_ptr<platform::cloud::ListenerRegistration> listener_;
    std::atomic<qint64> startMs_{-1};
    std::atomic<qint64> downloadStartMs_{-1};
    State state_;
    std::optional<QString> docId_;
    bool stopped_ = false;
    std::shared_ptr<platform::DispatchQueue> downloadQueue_;
};

}  // namespace tolva
