/*
 * Runs test actions through a real processor and records what happens. Harness wires serializer,
 * recorder, deserializer and queue provider together; actions it makes, and those rebuilt from the
 * archive, report to one shared RunRecorder, which counts overlapping runs and notes whether the
 * archive file was there at the start. Outcome and LogCapture keep their data in mutex-guarded
 * state shared with the callbacks they hand out, since calls may come from other threads. Tests
 * wait by spinning on conditions, and the Harness destructor waits for its processor to go away.
 */
#include "ActionsTestSupport.h"

#include "platform/foundation/Defaults.h"
#include "testsupport/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <unistd.h>

namespace actionstest {

// Looks for the archive file first, so the entry shows the folder as the run found it. The name is
// the optional prefix, which already carries its "|", followed by the uuid.
void RunRecorder::started(const Action& a) {
    const bool present = QFileInfo::exists(archiveDir_ + QLatin1Char('/') + a.filenamePrefix().value_or(QString()) + a.uuidString());
    const int now = ++active_;
    int seen = maxActive_.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
    // this thread has stored its count or another has stored one at least as high.
    while (now > seen && !maxActive_.compare_exchange_weak(seen, now)) {
    }
    // Held over the file append too, so within one process the file lines keep the order of runs_.
    std::lock_guard lock(mutex_);
    runs_.push_back(Entry{a.uuid(), rawValue(a.type()), present});
    if (!runsFile_.isEmpty()) {
        QFile f(runsFile_);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
            f.write(QStringLiteral("%1 %2 %3\n").arg(::getpid()).arg(a.uuidString()).arg(present ? 1 : 0).toUtf8());
        }
    }
}

void RunRecorder::finished() { --active_; }

std::vector<RunRecorder::Entry> RunRecorder::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

int RunRecorder::runCount(const QUuid& uuid) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(runs_.begin(), runs_.end(), [&](const Entry& e) { return e.uuid == uuid; }));
}

std::optional<QString> RecordingAction::filenamePrefix() const {
    if (rawValue(type()) == firstKind) return QStringLiteral("001|");
    if (rawValue(type()) == secondKind) return QStringLiteral("002|");
    return std::nullopt;
}

// A result of none passes through unchanged, so an action without a result is not reported as
// failed. Any other result becomes failureNotFinal if the run began while failing was set.
Action::ActionResult RecordingAction::result() const {
    const auto r = TestAction::result();
    return failedRun_.load() && r != R::none ? R::failureNotFinal : r;
}

void RecordingAction::run() {
    // Taken once at the start: flipping failing during a delayed run does not change that run's
    // result, and the next run reads it afresh. It is set, and the start counted, before the base
    // run, which may lead to finishOperation.
    failedRun_ = recorder_->failing.load();
    recorder_->started(*this);
    TestAction::run();
    if (input().delay > 0) recorder_->scheduled();
}

void RecordingAction::finishOperation() {
    // Lowers the active count before the base finishes, so a run that starts in response is not
    // counted as overlapping this one.
    recorder_->finished();
    TestAction::finishOperation();
}

// Returns null for data that gives no input and for kinds outside testKind and firstKind to
// plainKind. Recording actions get the shared recorder, so runs of restored actions land in the
// same record.
ActionPtr TestDeserializer::deserialize(Action::Types type, const QByteArray& data, const QUuid& uuid) {
    const auto in = ActionInput::TestAction::fromJson(QJsonDocument::fromJson(data).object());
    if (!in) return nullptr;
    if (type == ActionInput::TestAction::testKind) return std::make_shared<TestAction>(*in, uuid);
    if (rawValue(type) >= firstKind && rawValue(type) <= plainKind) return std::make_shared<RecordingAction>(*in, uuid, recorder);
    return nullptr;
}

LogCapture::LogCapture() {
    // The callback holds its own reference to the lines, so a log call still under way when the
    // capture is destroyed writes to live memory.
    auto lines = lines_;
    Action::setLogFunction([lines](const QString& line) {
        std::lock_guard lock(lines->mutex);
        lines->lines.append(line);
        lines->threads.push_back(std::this_thread::get_id());
    });
}

// Clears the log function and does not restore an earlier one, so captures should not be nested.
LogCapture::~LogCapture() { Action::setLogFunction({}); }

int LogCapture::count(const QString& fragment) const {
    std::lock_guard lock(lines_->mutex);
    return static_cast<int>(std::count_if(lines_->lines.begin(), lines_->lines.end(),
                                           [&](const QString& l) { return l.contains(fragment); }));
}

int LogCapture::countOnThisThread(const QString& fragment) const {
    std::lock_guard lock(lines_->mutex);
    int n = 0;
    for (qsizetype i = 0; i < lines_->lines.size(); ++i)
        if (lines_->threads[size_t(i)] == std::this_thread::get_id() && lines_->lines[i].contains(fragment)) ++n;
    return n;
}

QStringList LogCapture::lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->lines;
}

std::optional<Will> Outcome::will() const {
    std::lock_guard lock(s_->mutex);
    return s_->will;
}

std::optional<RunResult> Outcome::result() const {
    std::lock_guard lock(s_->mutex);
    return s_->result;
}

ActionProcessor::WillExecuteBlock Outcome::willBlock() {
    // Captures the state, not the Outcome, so a callback that comes after the Outcome is gone, or
    // after it was copied, still has a valid target.
    return [s = s_](Will w) {
        std::lock_guard lock(s->mutex);
        s->will = w;
    };
}

ActionProcessor::CompletionBlock Outcome::resultBlock() {
    return [s = s_](RunResult r) {
        std::lock_guard lock(s->mutex);
        s->result = r;
    };
}

// The order matters: the recorder needs the serializer's archive folder, the deserializer needs
// the recorder, and both delegates are set before the processor is created. The terminator matches
// the "|" in the recording prefixes.
Harness::Harness(const QString& baseFolder, std::optional<int> batchMax, const QString& runsFile) : base(baseFolder) {
    ActionSerializer::setPrefixTerminator(QChar('|'));
    defaults = std::make_shared<platform::Defaults>(base + QStringLiteral("/defaults.ini"));
    serializer = std::make_shared<ActionSerializer>(base);
    recorder = std::make_shared<RunRecorder>(serializer->actionArchiveURL(), runsFile);
    deserializer = std::make_shared<TestDeserializer>(recorder);
    provider = std::make_shared<OneQueueProvider>(batchMax);
    serializer->setDelegate(deserializer);
    queues = std::make_shared<ActionQueues>();
    queues->setDelegate(provider);
    processor = ActionProcessor::create(serializer, queues, defaults);
    processor->setRetryIntervalPerAction(60.0);
    // Shares the flag instead of capturing this, so tests can switch online at any time and the
    // callback never refers to a dead Harness.
    processor->setReachability([online = online](const ActionProcessor::ReachabilityReply& reply) { reply(online->load(), false); });
}

Harness::~Harness() {
    // Nothing of this processor may still be running into the next test:
    // wait until every task that holds it is done.
    processor->setReachability({});
    std::weak_ptr<ActionProcessor> gone = processor;
    // Must come before the wait, as the harness's own reference would keep the weak pointer from
    // expiring. A test that keeps a copy of the processor makes the wait run to its limit.
    processor.reset();
    testsupport::spinUntil([&] { return gone.expired(); }, 10000);
}

std::shared_ptr<RecordingAction> Harness::recording(qint64 kind, R desired, Need need, double delay, bool canStart) const {
    ActionInput::TestAction in(desired, need, canStart, delay);
    in.type = Action::Types(kind);
    return std::make_shared<RecordingAction>(in, QUuid::createUuid(), recorder);
}

Outcome Harness::runAndWait(const ActionPtr& action) const {
    Outcome o;
    processor->run(action, o.willBlock(), o.resultBlock());
    // The outcome of the wait is not checked, so callers should test both optionals before using
    // them.
    testsupport::spinUntil([&] { return o.will() && o.result(); });
    return o;
}

int Harness::stored() const { return static_cast<int>(QDir(serializer->actionArchiveURL()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size()); }

bool Harness::archived(const Action& a) const { return QFileInfo::exists(serializer->archiveURL(a)); }

bool Harness::drain(int timeoutMs) const {
    return testsupport::spinUntil([this] { return stored() == 0 && !processor->processing(); }, timeoutMs);
}

}  // namespace actionstest
