#pragma once
// Whether this machine may upload the media of an event to its gallery: the
// backend is asked for an upload token of the event's tenant and gallery.
// One checker per context; main queue only.

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace tolva {

class APITolvaEvents;

class UploadTokenStatusChecker {
public:
    struct UploadTokenStatus {
        enum class Kind { bad, good, unknown, notCheckedBecauseOffline };
        Kind kind = Kind::unknown;
        std::optional<QString> message;  // bad: the backend's reason, if any
        std::optional<QString> token;    // good: the token, if one was asked for
        static UploadTokenStatus bad(std::optional<QString> message) { return {Kind::bad, std::move(message), {}}; }
        static UploadTokenStatus good(std::optional<QString> token) { return {Kind::good, {}, std::move(token)}; }
        static UploadTokenStatus unknown() { return {}; }
        static UploadTokenStatus notCheckedBecauseOffline() { return {Kind::notCheckedBecauseOffline, {}, {}}; }
        bool operator==(const UploadTokenStatus&) const = default;
    };
    // The status and whether it came from a backend answer.
    using Completion = std::function<void(const UploadTokenStatus& status, bool fromBackend)>;

    static UploadTokenStatusChecker& shared();

    UploadTokenStatus uploadTokenStatus;

    // Checks the event's token. While a check runs, later completions wait
    // for it. Missing event, tenant, gallery or device: the completions get
    // the current status. Offline: notCheckedBecauseOffline. Uploads off:
    // good without a token. A refusal (4xx) is bad; a failed request
    // (transport, time-out, 5xx) leaves the status unknown. The status is
    // stored before the completions run on the main queue.
    void checkStatus(const QString& eventId, Completion completion);

    // The client asked (default: the shared one) and the online state
    // (default: the shared reachability; none while unknown).
    std::function<APITolvaEvents&()> client;
    std::function<std::optional<bool>()> onlineState;

private:
    void finish(const UploadTokenStatus& status, bool fromBackend);
    std::vector<Completion> waiting_;
    bool inFlight_ = false;
};

}  // namespace tolva
