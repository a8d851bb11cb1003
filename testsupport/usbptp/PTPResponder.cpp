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
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (auto it = handlers_.find(request.code); it != handlers_.end()) handler = it->second;
    }
    if (handler) return handler(request);
    std::lock_guard lock(mutex_);
    if (request.code == 0x1002) {
        if (sessionOpen_) return Reply::withCode(0x201E);
        sessionOpen_ = true;
        return Reply::ok();
    }
    if (request.code == 0x1003) {
        if (!sessionOpen_) return Reply::withCode(0x2003);
        sessionOpen_ = false;
        return Reply::ok();
    }
    return Reply::withCode(0x2005);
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
