// Removal, reshoot and abort of a guest session, its end and the waits for
// it, and the session's answers as a producer of guest media.

#include "GuestSessionFinishSupport.h"
#include "guest/GuestSessionProducer.h"

#include <QThread>
#include <thread>

using namespace finishtest;

namespace {

// Takes guest sessions through removal, reshoot, abort and their end, then asks a producer built
// on a session what it reports. The tests feed media in with produce, call one operation, and
// compare the session's list, variant map, previews and state directly. An entered and not yet
// left dispatch group stands for unfinished work and keeps a session from ending. Ending is
// asynchronous, so tests wait for doneLock to open after done(), and tests of timed waits move the
// shared clock by hand. The three colours give the photos different content.
const QColor red(220, 30, 30);
const QColor green(30, 200, 60);
const QColor blue(30, 40, 210);

// Adds nothing to SessionTest; the separate name groups these tests in the results and in test
// filters.
class Removal : public SessionTest {};

// The middle file is removed, so index 1 is remembered and the list goes from a, b, c to a, c. The
// next medium is inserted at that index and not appended, which gives a, again, c.
TEST_F(Removal, RemovedFileLeavesItsPlaceToTheNextMedium) {
    auto s = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t3"), 3, 0.3));
    const auto a = produce(s, jpeg(red));
    const auto b = produce(s, jpeg(green));
    const auto c = produce(s, jpeg(blue));
    ASSERT_TRUE(a && b && c);
    s->removal.removeFile(b);
    EXPECT_EQ(s->lastRemovalIndex, 1);
    EXPECT_EQ(files(s), (std::vector<GuestSessionFile::Ptr>{a, c}));
    EXPECT_FALSE(s->fileVariants.contains(b->url));
    // The previews are searched under the session's semaphore. The answer goes into a local so
    // that the semaphore is free again before the next produce.
    s->semaphore.wait();
    const bool previewGone = std::none_of(s->previews.begin(), s->previews.end(), [&](const auto& p) { return p.second == b->url; });
    s->semaphore.signal();
    EXPECT_TRUE(previewGone);
    const auto again = produce(s, jpeg(green));
    EXPECT_EQ(files(s), (std::vector<GuestSessionFile::Ptr>{a, again, c}));
    EXPECT_EQ(s->currentState(), GuestSession::State::readyForMedia);
}

// Removal looks in two places: the list of files to upload and the map of variants. Removing a
// listed variant empties the list but leaves both map entries; removing the produced file clears
// both entries but leaves a list that does not contain it.
TEST_F(Removal, LastFileBackToVirginalAndUnknownFileOnlyDropsVariants) {
    auto s = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t1"), 1, 1.0));
    const auto only = produce(s, jpeg(red));
    ASSERT_TRUE(only);
    // A scene variant of the photo stands in the list in its place.
    const auto variant = only->variant(s->folderUrl().resolved(QUrl(s->guestSessionUuid + "_9.jpg")));
    s->fileVariants.insert(variant->url, variant);
    s->filesToUpload = {variant};
    s->removal.removeFile(variant);
    EXPECT_TRUE(files(s).empty());
    EXPECT_EQ(s->currentState(), GuestSession::State::virginal);
    EXPECT_TRUE(s->fileVariants.contains(only->url)) << "a variant's removal keeps the produced file";
    EXPECT_TRUE(s->fileVariants.contains(variant->url));

    // The first removal emptied the list, so the variant is put back. The produced file itself is
    // now absent from the list, and its removal finds no index to remember.
    s->filesToUpload = {variant};
    s->removal.removeFile(only);
    EXPECT_FALSE(s->lastRemovalIndex);
    EXPECT_EQ(files(s).size(), 1u);
    EXPECT_TRUE(s->fileVariants.isEmpty()) << "the produced file and its variants went";
}

// Reshoot swaps a listed file for the relative that carries the event's look. The list chosen, b
// becomes just a: a has filter2 and replaces chosen, while b has no match and drops out.
TEST_F(Removal, ReshootPutsThePlainFilesBackWithTheEventLook) {
    setEvent([](EventSettings& settings) { settings.imageFilterType = QStringLiteral("filter2"); });
    auto s = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t2"), 2));
    const auto a = produce(s, jpeg(red));
    const auto b = produce(s, jpeg(blue));
    ASSERT_TRUE(a && b);
    const std::optional<ImageFilter::FilterType> look = platform::fromRawValue<ImageFilter::FilterType>(QStringLiteral("filter2"));
    // Without this check an unknown raw value would leave look empty, and the cleared imageFilter
    // would equal it below without any work by prepareForReshoot.
    ASSERT_TRUE(look);
    // The guest chose another look: the list shows that variant of a, and b
    // has no variant with the event's look.
    a->filter = look;
    const auto chosen = a->variant(s->folderUrl().resolved(QUrl(s->guestSessionUuid + "_7.jpg")));
    // Clears the look on the variant so that a is the one file that can match the event's filter.
    chosen->filter.reset();
    s->fileVariants.insert(chosen->url, chosen);
    s->filesToUpload = {chosen, b};
    // Emptied first, so that finding the look there afterwards shows that prepareForReshoot set it
    // again from the event.
    s->imageFilter.reset();

    s->removal.prepareForReshoot();
    EXPECT_EQ(s->imageFilter, look);
    EXPECT_EQ(files(s), (std::vector<GuestSessionFile::Ptr>{a}));
}

TEST_F(Removal, AbortEndsTheSessionFromEveryStateAndLogsOnlyAfterFinalisation) {
    // The photo count and the finalise flag bring the session into the state given by name;
    // errorLines is how many error lines abort must then write.
    struct Case {
        const char* name;
        int photos;
        bool finalise;
        int errorLines;
    } cases[] = {{"virginal", 0, false, 0}, {"readyForMedia", 1, false, 0}, {"allMediaFinalized", 1, true, 1}};
    for (const Case& c : cases) {
        auto s = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t1"), 1, 1.0));
        for (int i = 0; i < c.photos; ++i) ASSERT_TRUE(produce(s, jpeg(red)));
        if (c.finalise) finalise(s);
        LogTail log;
        s->removal.abort();
        EXPECT_EQ(s->currentState(), GuestSession::State::done) << c.name;
        EXPECT_TRUE(files(s).empty() && s->fileVariants.isEmpty() && s->previews.isEmpty() && s->templateImages.isEmpty())
            << c.name;
        EXPECT_TRUE(drained(s));
        // The marker is logged after abort. Once it shows up, a line abort wrote earlier has
        // arrived too, so a count of 0 means no error was logged and not that the log is late.
        WLog(QStringLiteral("marker ") + c.name);
        EXPECT_TRUE(waitForCondition([&] { return log.count(QStringLiteral("marker ") + c.name) == 1; }));
        EXPECT_EQ(log.count("GuestSession abort(): ERROR, not expected while in state of allMediaFinalized"), c.errorLines)
            << c.name;
        EXPECT_FALSE(produce(s, jpeg(red))) << "an ended session takes no media";
    }
}

// allMediaIsFinal is not waited for, so abort can arrive while the saving is under way. If that
// work failed to leave the dispatch group, the session would not drain and doneLock would stay
// shut.
TEST_F(Removal, AbortDuringSavingStillLeavesTheDispatchGroupAndTheSessionEnds) {
    auto s = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t2"), 2));
    ASSERT_TRUE(produce(s, jpeg(red)));
    ASSERT_TRUE(produce(s, jpeg(blue)));
    s->allMediaIsFinal();
    s->removal.abort();
    EXPECT_TRUE(drained(s));
    s->done();
    EXPECT_TRUE(waitForCondition([&] { return s->doneLock.isOpen(); }));
    EXPECT_EQ(s->currentState(), GuestSession::State::done);
}

class SessionEnd : public SessionTest {};

// done() is called with one photo taken and no finalisation. The collage proves that done() made
// up for it, and a group count of 0 that each enter had its leave.
TEST_F(SessionEnd, DoneFinalisesASessionStillTakingMediaFirst) {
    auto s = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t1"), 1, 1.0));
    ASSERT_TRUE(produce(s, jpeg(red)));
    s->done();
    EXPECT_TRUE(waitForCondition([&] { return s->doneLock.isOpen(); }));
    EXPECT_EQ(s->currentState(), GuestSession::State::done);
    EXPECT_TRUE(collageOf(s)) << "the finalisation ran before the end";
    EXPECT_EQ(s->guestSessionDispatchGroup.count(), 0);
}

// An aborted session already reports the state done, yet done() must still open doneLock. The
// second call checks that repeating it leaves no work hanging.
TEST_F(SessionEnd, DoneOnEachStateEndsAndCanBeRepeated) {
    auto virginal = makeSession(CaptureType::photo, std::nullopt);
    auto aborted = makeSession(CaptureType::photo, std::nullopt);
    aborted->removal.abort();
    for (const auto& s : {virginal, aborted}) {
        s->done();
        EXPECT_TRUE(waitForCondition([&] { return s->doneLock.isOpen(); }));
        EXPECT_EQ(s->currentState(), GuestSession::State::done);
        s->done();
        EXPECT_TRUE(drained(s));
    }
}

// The blocking wait runs on its own thread because this thread has to move the clock. The steps
// add up to 10.1 seconds: a waiter that came back after the first would record 9.9 and fail the
// comparison with 10.
TEST_F(SessionEnd, BlockingWaitGivesUpAfterTenSecondsOfClockTime) {
    auto s = makeSession(CaptureType::photo, std::nullopt);
    s->guestSessionDispatchGroup.enter();  // work that never ends
    s->done();
    LogTail log;
    std::atomic<bool> returned{false};
    // The clock's time when the waiter came back: only the ten seconds'
    // time-out, not reached before the last step, lets it go.
    platform::Clock::TimePoint returnedAt{};
    const auto start = platform::Clock::shared().now();
    const size_t timers = platform::Clock::shared().pendingCount();
    std::thread waiter([&] {
        s->waitUntilDoneBlocking();
        // returnedAt is a plain variable: it is written before the flag is set and read after the
        // join, so the two threads do not touch it at the same time.
        returnedAt = platform::Clock::shared().now();
        returned = true;
    });
    // The waiter's deadline is on the clock before time moves.
    ASSERT_TRUE(waitForCondition([&] { return platform::Clock::shared().pendingCount() > timers; }));
    advance(9.9);
    advance(0.2);
    EXPECT_TRUE(waitForCondition([&] { return returned.load(); }));
    waiter.join();
    EXPECT_GE(returnedAt - start, platform::seconds(10));
    EXPECT_TRUE(waitForCondition([&] { return log.count("GuestSession waitUntilDoneBlocking() - ERROR, gave up waiting!") == 1; }));
    // Balances the enter above, which lets the pending done() finish and open the lock.
    s->guestSessionDispatchGroup.leave();
    EXPECT_TRUE(waitForCondition([&] { return s->doneLock.isOpen(); }));
    s->waitUntilDoneBlocking();  // done now: at once
}

// The first try has count 0 and runs at once, and each second adds one. The 26th try therefore has
// count 25 and comes after 25 seconds; giving up still calls the completion block.
TEST_F(SessionEnd, WaitUntilDoneRetriesEverySecondAndGivesUpOnTheTwentySixthTry) {
    auto s = makeSession(CaptureType::photo, std::nullopt);
    s->guestSessionDispatchGroup.enter();
    s->done();
    LogTail log;
    int waiting = 0;
    int completed = 0;
    s->waitUntilDone([&] { ++waiting; }, [&] { ++completed; });
    EXPECT_EQ(waiting, 1);
    // After these steps the tries up to count 24 have run, one short of the limit, so nothing may
    // have completed.
    for (int second = 1; second <= 24; ++second) advance(1.0);
    EXPECT_EQ(completed, 0);
    advance(1.0);
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(waitForCondition([&] { return log.count("GuestSession waitNow(count=25) - ERROR, gave up at max count!") == 1; }));
    EXPECT_EQ(log.count("GuestSession waitNow(count=24) - ERROR"), 0);
    s->guestSessionDispatchGroup.leave();
    EXPECT_TRUE(waitForCondition([&] { return s->doneLock.isOpen(); }));
}

// Opening the lock does not wake the waiter; the completion comes with the next one-second retry.
// On a session already done the completion runs inside the call and the waiting block is skipped,
// so waiting stays at 1.
TEST_F(SessionEnd, WaitEndsOnTheRetryAfterTheSessionFinishedAndAtOnceWhenAlreadyDone) {
    auto s = makeSession(CaptureType::photo, std::nullopt);
    s->guestSessionDispatchGroup.enter();
    s->done();
    int waiting = 0;
    int completed = 0;
    s->waitUntilDone([&] { ++waiting; }, [&] { ++completed; });
    advance(1.0);
    EXPECT_EQ(completed, 0);
    s->guestSessionDispatchGroup.leave();
    EXPECT_TRUE(waitForCondition([&] { return s->doneLock.isOpen(); }));
    advance(1.0);
    EXPECT_EQ(completed, 1);

    s->waitUntilDone([&] { ++waiting; }, [&] { ++completed; });
    EXPECT_EQ(completed, 2) << "at once";
    EXPECT_EQ(waiting, 1) << "no wait began";
}

class Producer : public SessionTest {};

// The producer keeps no copy of its own for the print count or the ready block: both are found on
// the session after being set through the producer.
TEST_F(Producer, AnswersFromTheSession) {
    auto s = makeSession(CaptureType::photo, makeTemplate(QStringLiteral("t1"), 1, 1.0));
    s->sessionUrl = QStringLiteral("https://gallery.example/s/1");
    const auto p = GuestSessionProducer::make(s);
    EXPECT_EQ(p->producerTemplate()->id, QStringLiteral("t1"));
    EXPECT_EQ(p->sessionUrl(), s->sessionUrl);
    EXPECT_TRUE(p->mediaIsPrintable());
    EXPECT_TRUE(p->printingItemIsACollage());
    EXPECT_TRUE(p->isLiveSession());
    EXPECT_FALSE(p->hasCompletedPrint());
    p->addCompletedPrint();
    EXPECT_TRUE(p->hasCompletedPrint());
    p->setPrintCount(2);
    EXPECT_EQ(s->printCount, 2);
    int ready = 0;
    p->setSessionUrlReadyBlock([&] { ++ready; });
    ASSERT_TRUE(s->sessionUrlReadyBlock);
    // Called by hand, as the session would. A count of exactly 1 also shows that setting the block
    // did not run it.
    s->sessionUrlReadyBlock();
    EXPECT_EQ(ready, 1);

    for (CaptureType type : {CaptureType::video, CaptureType::gif, CaptureType::boomerang, CaptureType::slowmo})
        EXPECT_FALSE(GuestSessionProducer::make(makeSession(type, std::nullopt))->mediaIsPrintable()) << rawValue(type).toStdString();
    EXPECT_TRUE(GuestSessionProducer::make(makeSession(CaptureType::aiPhoto, std::nullopt))->mediaIsPrintable());
}

// The limit counts as reached when the print count equals it. With no device settings 3 prints are
// below the limit of 4 and 4 reach it; with 10 copies allowed, 9 are below and 10 reach it.
TEST_F(Producer, PrintLimitComesFromTheDeviceSettingsOrIsFour) {
    auto s = makeSession(CaptureType::photo, std::nullopt);
    const auto p = GuestSessionProducer::make(s);
    struct Case {
        std::optional<qint64> maxCopies;
        qint64 prints;
        bool reached;
    } cases[] = {{std::nullopt, 3, false}, {std::nullopt, 4, true}, {10, 4, false}, {10, 9, false}, {10, 10, true}};
    for (const Case& c : cases) {
        if (c.maxCopies) {
            DeviceSettings device;
            device.maxCopiesPerPrint = *c.maxCopies;
            // The same producer serves all cases, so it has to read the device settings at the
            // time of the question and not when it is made.
            Current::setDeviceSettings(device);
        } else {
            Current::setDeviceSettings(std::nullopt);
        }
        p->setPrintCount(c.prints);
        EXPECT_EQ(p->hasReachedMaxPrints(), c.reached) << c.maxCopies.value_or(-1) << " " << c.prints;
    }
}

}  // namespace
