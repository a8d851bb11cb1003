#pragma once
// The permissions the kiosk needs (camera, photo library, microphone),
// asked one after the other. The missing set and the waiters live on the
// main queue: a check answers at once when the set is known, else signals
// that it waits and answers when the running chain ends. A waiter always
// hears its waiting signal before its set; waiters run in registration order
// in one main-queue turn. Linux grants every permission at once, so without
// an answerer the chain ends inside `requestAll`; tests script the answers,
// which arrive off the main thread. The state belongs to the
// current context.

#include <QList>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace tolva {

class Permissions : public std::enable_shared_from_this<Permissions> {
public:
    enum class PermissionType { camera, speech, mic, photoLibrary, notificationAlert };
    enum class Answer { granted, denied, limited };
    using MissingSet = std::set<PermissionType>;
    using Completion = std::function<void(const MissingSet&)>;

    static Permissions& shared();
    Permissions();

    void requestAll(Completion completion = {});
    void check(std::function<void(bool)> waiting, Completion completion);
    std::optional<MissingSet> missingPermissions() const;

    // The platform's answer to one request; by default every request is
    // granted at once.
    using Answerer = std::function<Answer(PermissionType)>;
    void setAnswerer(Answerer answerer);

private:
    void finish(MissingSet set, Completion completion);
    std::optional<MissingSet> missing_;
    QList<Completion> waiters_;
    Answerer answerer_;
};

QString localizedName(Permissions::PermissionType type);

}  // namespace tolva
