/*
 * Answers one operation at a time from a scripted handler or the built-in session rules, and keeps
 * the session state and the recorded requests. One mutex guards all of it, and handle() takes it
 * twice: to copy out what it needs, then to store the session result. A script may therefore
 * change while a request is being answered; that answer keeps the handler it copied.
 */
#include "testsupport/usbptp/PTPResponder.h"

namespace testsupport {

void PTPResponder::setHandler(uint16_t code, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[code] = std::move(handler);
}

void PTPResponder::record(const Request& request) {
    std::lock_guard lock(mutex_);
    requests_.append(request);
}

PTPResponder::Reply PTPResponder::handle(const Request& request) {
    const bool sessionCode = request.code == 0x1002 || request.code == 0x1003;
    Handler handler;
    bool open = false;
    bool strict = true;
    {
        std::lock_guard lock(mutex_);
        if (auto it = handlers_.find(request.code); it != handlers_.end()) handler = it->second;
        open = sessionOpen_;
        strict = strictSessions_;
    }
    Reply reply;
    // Runs without the lock, since a handler that calls setHandler() or requests() would otherwise
    // lock the same non-recursive mutex again.
    if (handler)
        reply = handler(request);
    else if (!sessionCode)
        reply = Reply::withCode(0x2005);
    else if (strict && request.code == 0x1002 && open)
        reply = Reply::withCode(0x201E);
    else if (strict && request.code == 0x1003 && !open)
        reply = Reply::withCode(0x2003);
    // A scripted answer counts as well: OpenSession with parameter 7 answered 0x2001 stores id 7,
    // while any other code leaves the session as it was.
    if (sessionCode && reply.code == 0x2001) {
        std::lock_guard lock(mutex_);
        sessionOpen_ = request.code == 0x1002;
        sessionId_ = sessionOpen_ && !request.params.isEmpty() ? request.params.first() : 0;
    }
    return reply;
}

void PTPResponder::setStrictSessions(bool strict) {
    std::lock_guard lock(mutex_);
    strictSessions_ = strict;
}

uint32_t PTPResponder::sessionId() const {
    std::lock_guard lock(mutex_);
    return sessionId_;
}

QList<PTPResponder::Request> PTPResponder::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool PTPResponder::sessionOpen() const {
    std::lock_guard lock(mutex_);
    return sessionOpen_;
}

void PTPResponder::clearRecords() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace testsupport
