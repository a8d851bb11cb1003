#pragma once
// Shared pieces of the transport tests: a thread-safe event log and waiting.

#include "testsupport/MainLoop.h"

#include <QString>
#include <QStringList>
#include <mutex>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace transporttest {

// Lines recorded from any thread, read by the test.
class Log {
public:
    void add(const QString& line) {
        std::lock_guard lock(m_);
        lines_.append(line);
    }
    QStringList lines() const {
        std::lock_guard lock(m_);
        return lines_;
    }
    int size() const {
        std::lock_guard lock(m_);
        return int(lines_.size());
    }
    bool waitFor(int count, int timeoutMs = 10000) const {
        return testsupport::spinUntil([&] { return size() >= count; }, timeoutMs);
    }
    void clear() {
        std::lock_guard lock(m_);
        lines_.clear();
    }

private:
    mutable std::mutex m_;
    QStringList lines_;
};

}  // namespace transporttest
