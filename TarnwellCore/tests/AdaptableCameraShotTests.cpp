// The adaptable PTP camera against the adaptable simulator: live view
// (polled frames with busy retries, and the HTTP record stream), the
// one-shot shutter, the in-camera buffer leading to chunked transfers and
// results, object events, video state and the diagnostics report.

#include "AdaptableCameraTestSupport.h"
#include "LoopbackHttpServer.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraInitiatedTransferResult.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraInititatedTransfer.h"
#include "TarnwellCore/AdaptablePTP/LiveViewRecordCutter.h"
#include "TarnwellCore/Core/TWLCameraInitiatedTransferRequest.h"
#include "TarnwellCore/Core/TWLCameraLiveViewFrame.h"

#include <QImage>
#include <condition_variable>
#include <mutex>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

using namespace adaptabletest;
using CC = TWLCameraAvailableCommandCategory;
using R = TWLCameraInitiatedTransferRepresentation;
using Reason = TWLCameraLiveViewTerminationReason;

namespace {

// The reason stays empty until the termination handler has run, so tests wait on
// reason.has_value(). The error is kept as the text that code() gives, which lets a test compare
// it with a string such as "1014" or "ok".
struct Termination {
    std::optional<Reason> reason;
    QString error;
};

// The frame count is atomic so that a test can poll it without a lock. The bytes in last are
// written by the delivery callback and have to be read under m.
struct Delivered {
    std::atomic<int> frames{0};
    QByteArray last;
    std::mutex m;
};

}  // namespace

class AdaptableShotTest : public AdaptableCameraTest {
protected:
    // Members, so that frames still on their way after a test's last line land here.
    Delivered delivered;
    Termination termination;
    QList<QByteArray> streamFrames;

    // The parameters hide the members of the same names, so a test can pass its own Termination.
    // Both are captured by reference and must outlive the delivery. Nothing is reset here: a
    // second call with the same objects goes on counting.
    void beginLiveView(Delivered& delivered, Termination& termination, QVariantMap options = {}) {
        camera->beginLiveViewStreamWithDelivery(
            [&delivered](const std::shared_ptr<TWLCameraLiveViewFrame>& frame, std::function<void()> ready) {
                {
                    // The inner block gives the lock back before ready() runs. The bytes are
                    // stored before the count goes up, so a test that sees frames reach 1 finds
                    // last already filled.
                    std::lock_guard lock(delivered.m);
                    delivered.last = frame->rawPixelData();
                }
                ++delivered.frames;
                // Calling ready() lets the next frame come. A host that keeps it instead gets no
                // second frame, as the test with the holding host shows.
                ready();
            },
            nullptr, options,
            [&termination](Reason reason, const std::optional<platform::Error>& error) {
                termination.reason = reason;
                termination.error = code(error);
            });
    }
    // Streamed live view: each frame's bytes go to streamFrames, its end to termination.
    void beginStreamedLiveView() {
        // Clearing the old outcome lets a test start a second stream and wait for that one's end,
        // not see the first one's. streamFrames is not cleared and gathers frames over both
        // streams.
        termination = {};
        camera->beginLiveViewStreamWithDelivery(
            [this](const std::shared_ptr<TWLCameraLiveViewFrame>& frame, std::function<void()> ready) {
                streamFrames << frame->rawPixelData();
                ready();
            },
            nullptr, {}, [this](Reason reason, const std::optional<platform::Error>& error) {
                termination.reason = reason;
                termination.error = code(error);
            });
    }
    // Advances time in steps until the outcome is there.
    bool advanceUntil(const std::function<bool()>& condition, double step = 0.1, int limit = 100) {
        // The condition is checked before each step, so one that already holds costs no time. The
        // defaults allow at most 100 steps of 0.1, or 10 s of manual time. The return checks it
        // once more, so the condition must bear being called again.
        for (int i = 0; i < limit && !condition(); ++i) advance(step);
        return condition();
    }
    // Comparing this whole list with an expected one checks the number of requests, their order
    // and their parameters together. What it covers starts at the last sim.clearRecords().
    QList<QList<uint32_t>> paramsOf(uint16_t op) const {
        QList<QList<uint32_t>> out;
        for (const auto& r : requestsOf(op)) out << r.params;
        return out;
    }
};

TEST_F(AdaptableShotTest, PolledLiveViewDeliversFramesAndRetriesWhileBusy) {
    connectOrFail();
    sim.setLiveViewBusyAnswers(40);
    beginLiveView(delivered, termination);
    EXPECT_FALSE(camera->liveViewStreamActive()) << "starts after the start messages, on the main queue";
    ASSERT_TRUE(waitFor([&] { return camera->liveViewStreamActive(); }));
    // Busy answers are retried every 33 ms of (manual) time.
    ASSERT_TRUE(advanceUntil([&] { return delivered.frames >= 3; }, 0.033, 2000));
    // The 40 busy answers and the 3 delivered frames need 43 requests between them. More may have
    // gone out by now, so this is a lower bound.
    EXPECT_GE(requestsOf(Sim::opLiveViewFrame).size(), 43);
    // The notice belongs to retry counts above 30: with 40 busy answers it must turn up for 31,
    // and the next line makes sure it did not turn up for 30.
    EXPECT_TRUE(waitFor([&] { return logged("Got busy/denied message after 31 retries, retrying"); }));
    EXPECT_FALSE(logged("after 30 retries"));
    EXPECT_EQ(adapter->messageLiveView->seen, 1) << "the live-view properties reached the adapter";
    {
        std::lock_guard lock(delivered.m);
        EXPECT_FALSE(QImage::fromData(delivered.last).isNull());
    }
    camera->endLiveViewStream();
    ASSERT_TRUE(waitFor([&] { return termination.reason.has_value(); }));
    EXPECT_EQ(*termination.reason, Reason::EndedNormally);
    EXPECT_FALSE(camera->liveViewStreamActive());
}

TEST_F(AdaptableShotTest, ThreeHundredBusyRetriesEndLiveViewWithTimeout) {
    connectOrFail();
    // 1000 is more than the 301 requests made before live view gives up, so the simulator cannot
    // start sending frames first.
    sim.setLiveViewBusyAnswers(1000);
    beginLiveView(delivered, termination);
    ASSERT_TRUE(waitFor([&] { return camera->liveViewStreamActive(); }));
    // 300 retries 33 ms apart take 9.9 s of manual time, or 300 steps. The limit of 3000 leaves
    // room for steps that find no retry waiting.
    ASSERT_TRUE(advanceUntil([&] { return termination.reason.has_value(); }, 0.033, 3000));  // a step may pass before the retry is set
    EXPECT_EQ(*termination.reason, Reason::Failed);
    EXPECT_EQ(termination.error, "1014");
    // One first request and 300 retries make 301; a different number means the retry limit has
    // moved.
    EXPECT_EQ(requestsOf(Sim::opLiveViewFrame).size(), 301);
    EXPECT_TRUE(waitFor([&] { return logged("Failed to get a live frame after retrying 300 times, bailing."); }));
    EXPECT_EQ(delivered.frames, 0);
}

TEST_F(AdaptableShotTest, BeginningTwiceOrWithoutAWayTellsTheNewHandler) {
    connectOrFail();
    // The running stream reports to the fixture's member because its handler stays in use until
    // the connection drops. The local second is answered by the refusal, and the test waits for
    // that.
    Termination& first = termination;
    Termination second;
    beginLiveView(delivered, first);
    ASSERT_TRUE(waitFor([&] { return camera->liveViewStreamActive(); }));
    beginLiveView(delivered, second);
    ASSERT_TRUE(waitFor([&] { return second.reason.has_value(); }));
    EXPECT_EQ(*second.reason, Reason::AlreadyStreaming);
    // The refusal goes to the new caller alone. The stream that was already running must not be
    // told that it ended.
    EXPECT_FALSE(first.reason);
    // A lost connection ends the running live view.
    sim.dropConnections();
    ASSERT_TRUE(waitFor([&] { return first.reason.has_value(); }));
    EXPECT_EQ(*first.reason, Reason::Failed);
    EXPECT_EQ(first.error, "1002");
}

namespace {

// Builds one stream record: the value 8, the header's own size, then the payload length, both as
// little-endian 32-bit numbers, then the payload. record("frame-1") is 15 bytes: 08 00 00 00, 07
// 00 00 00 and the 7 letters.
QByteArray record(const QByteArray& payload) {
    QByteArray r(8, '\0');
    qToLittleEndian<quint32>(8, r.data());
    qToLittleEndian<quint32>(quint32(payload.size()), r.data() + 4);
    return r + payload;
}

// Serves a live-view stream one chunk at a time, each once the test lets it
// go (bounded), so that every chunk arrives on its own.
class GatedStream {
public:
    // The provider is called again for each chunk while it returns true; returning false ends the
    // response. served_ is not set back for a new request, so one object is good for one pass
    // through its chunks.
    explicit GatedStream(QList<QByteArray> chunks) : chunks_(std::move(chunks)) {
        server_.server().Get("/liveview", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                // Chunk i goes out once released_ is above i: the first needs one release, the
                // second two. Releases are counted, so one that comes before the server asks for
                // the chunk is not lost.
                const int i = served_;
                if (i >= chunks_.size()) return false;
                {
                    std::unique_lock lock(m_);
                    // The wait gives up m_ while it sleeps, so releaseNext() can get in. If the
                    // test has failed and releases nothing more, the wait ends after 5 s and the
                    // server's thread is not held for good.
                    if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return released_ > i; })) return false;
                }
                sink.write(chunks_[i].constData(), size_t(chunks_[i].size()));
                // This goes up after the write, so served() == 3 tells the test that the third
                // chunk has been handed to the sink. It is atomic because the test reads it from
                // its own thread.
                ++served_;
                return true;
            });
        });
    }
    bool start() { return server_.start(); }
    QUrl url() const { return server_.url("/liveview"); }
    void releaseNext() {
        std::lock_guard lock(m_);
        ++released_;
        changed_.notify_all();
    }
    int served() const { return served_; }

private:
    const QList<QByteArray> chunks_;
    std::atomic<int> served_{0};
    std::mutex m_;
    std::condition_variable changed_;
    int released_ = 0;
    testhttp::LoopbackHttpServer server_{"127.0.0.1"};  // last: stops before the rest goes
};

}  // namespace

TEST_F(AdaptableShotTest, StreamedLiveViewDeliversTheNewestCompleteRecord) {
    // One chunk with three records and half of a fourth, then the rest of it, then a broken header.
    const QByteArray fourth = record("frame-4");
    // The fourth record is 15 bytes long. Its first 9, the header and the "f", end the first
    // chunk, and the other 6 make up the second, so the cutter has to keep a partial record
    // between two reads.
    GatedStream stream({record("frame-1") + record("frame-2") + record("frame-3") + fourth.left(9), fourth.mid(9),
                        QByteArray::fromHex("0000000000000000")});
    ASSERT_TRUE(stream.start());
    adapter->streamLiveView = std::make_shared<fixtureadapter::StreamLiveView>(stream.url());
    connectOrFail();
    const QList<QByteArray>& frames = streamFrames;
    beginStreamedLiveView();
    auto releaseNext = [&] { stream.releaseNext(); };
    releaseNext();
    ASSERT_TRUE(waitFor([&] { return frames.size() == 1; }));
    // Three complete records came in together and one frame comes out: the older two are skipped,
    // so the host does not fall behind the camera.
    EXPECT_EQ(frames, (QList<QByteArray>{"frame-3"}));
    releaseNext();
    ASSERT_TRUE(waitFor([&] { return frames.size() == 2; }));
    EXPECT_EQ(frames.last(), "frame-4");
    // A record whose length is below its own header ends live view.
    releaseNext();
    ASSERT_TRUE(waitFor([&] { return termination.reason.has_value(); }));
    EXPECT_EQ(*termination.reason, Reason::Failed);
    EXPECT_EQ(termination.error, "1011");
    // The broken header adds no frame, and the two delivered before it stay as they were.
    EXPECT_EQ(frames.size(), 2);
}

// While a frame waits for the host (the host still holds the one before),
// a new record is dropped without a frame being made of it.
TEST_F(AdaptableShotTest, StreamedRecordsWhileAFrameWaitsAreNotDecoded) {
    GatedStream stream({record("frame-1"), record("frame-2"), record("frame-3"), QByteArray::fromHex("0000000000000000")});
    ASSERT_TRUE(stream.start());
    const auto counting = std::make_shared<fixtureadapter::StreamLiveView>(stream.url());
    adapter->streamLiveView = counting;
    connectOrFail();
    auto releaseNext = [&] { stream.releaseNext(); };
    // The host keeps the first frame and never lets it go; what it was given
    // lives as long as the delivery does.
    struct Host {
        QList<QByteArray> held;
        std::function<void()> ready;
    };
    // The callback shares ownership of this object, so a delivery that comes after the test body
    // has ended still writes to live memory.
    const auto host = std::make_shared<Host>();
    const QList<QByteArray>& held = host->held;
    // The fixture's helper calls ready() at once, which would free the host for the next frame.
    // This test needs it to stay busy, so it begins live view itself.
    camera->beginLiveViewStreamWithDelivery(
        [host](const std::shared_ptr<TWLCameraLiveViewFrame>& frame, std::function<void()> ready) {
            host->held << frame->rawPixelData();
            host->ready = std::move(ready);
        },
        nullptr, {}, [this](Reason reason, const std::optional<platform::Error>& error) {
            termination.reason = reason;
            termination.error = code(error);
        });
    releaseNext();
    ASSERT_TRUE(waitFor([&] { return held.size() == 1; }));
    // frame-2 is made and waits for the host.
    releaseNext();
    // made() lists what the adapter turned into frames, held what reached the host. The second
    // frame is in the first list and not in the second: it is waiting for ready().
    ASSERT_TRUE(waitFor([&] { return counting->made().size() == 2; }));
    releaseNext();
    ASSERT_TRUE(waitFor([&] { return stream.served() == 3; }));
    // The broken header after it ends live view: the record before it was seen.
    releaseNext();
    ASSERT_TRUE(waitFor([&] { return termination.reason.has_value(); }));
    EXPECT_EQ(termination.error, "1011");
    // Three good records were sent and two frames made. The third arrived while the second was
    // still waiting, so it was dropped before the adapter was asked for a frame.
    EXPECT_EQ(counting->made(), (QList<QByteArray>{"frame-1", "frame-2"}));
    EXPECT_EQ(held, (QList<QByteArray>{"frame-1"}));
}

namespace {

// A stream adapter that holds the first frame it makes, on the stream's own
// thread, until the test lets it go (bounded).
class HeldFrameLiveView final : public PTPStreamingLiveViewAdapter {
public:
    explicit HeldFrameLiveView(QUrl url) : url_(std::move(url)) {}
    QUrl url() const override { return url_; }
    QList<PTP::PropertyCode> propertiesAffectingLiveViewStreaming() const override { return {}; }
    void liveViewPropertiesDidChange(const PTPPropertyDescriptors&) override {}
    // The first call marks itself as held and sleeps until release() or for 10 s. The wait gives
    // up m_, so isHeld() and release() can be called meanwhile. held_ stays true, so later calls
    // go straight through.
    std::shared_ptr<TWLCameraLiveViewFrame> liveViewFrame(const QByteArray& record, bool) override {
        {
            std::unique_lock lock(m_);
            if (!held_) {
                held_ = true;
                changed_.notify_all();
                changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
            }
        }
        auto frame = std::make_shared<TWLLiveViewFrameMaths>();
        // The adapter is given the whole record, header included. Skipping 8 bytes leaves the
        // payload, such as "frame-1".
        frame->rawPixelData_ = record.mid(8);
        return frame;
    }
    bool isHeld() {
        std::lock_guard lock(m_);
        return held_;
    }
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        changed_.notify_all();
    }

private:
    QUrl url_;
    std::mutex m_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false;
};

}  // namespace

// Live view ended while the stream's thread is making a frame: the stream
// goes once that frame is made, from inside the network reply's own signal,
// and the camera streams again.
TEST_F(AdaptableShotTest, LiveViewEndedWhileAStreamedFrameIsMadeStreamsAgain) {
    // The server's handler refers to these four locals. They are declared before the server and so
    // are destroyed after it.
    std::atomic<int> requests{0};
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    testhttp::LoopbackHttpServer server("127.0.0.1");
    server.server().Get("/liveview", [&](const httplib::Request&, httplib::Response& res) {
        // Each connection gets its own number and sends it in its record. A "frame-2" can
        // therefore come from the second stream alone, not from a late frame of the first.
        const int n = ++requests;
        // The provider runs more than once for a response and has to remember that the record is
        // out. The flag is shared and made anew for each request, so the second stream sends its
        // own record.
        auto sent = std::make_shared<bool>(false);
        res.set_chunked_content_provider("application/octet-stream", [&, n, sent](size_t, httplib::DataSink& sink) {
            if (!*sent) {
                const QByteArray r = record("frame-" + QByteArray::number(n));
                *sent = true;
                return sink.write(r.constData(), size_t(r.size()));
            }
            // The stream stays open until the test ends (bounded).
            std::unique_lock lock(doneMutex);
            // An open response keeps the server from ending the stream by itself, which leaves
            // endLiveViewStream() as the cause of the end being tested.
            doneChanged.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
            return false;
        });
    });
    ASSERT_TRUE(server.start());
    const auto held = std::make_shared<HeldFrameLiveView>(server.url("/liveview"));
    adapter->streamLiveView = held;
    connectOrFail();
    const QList<QByteArray>& frames = streamFrames;
    beginStreamedLiveView();
    // Once this holds, the stream's thread is inside liveViewFrame(), so the call to end live view
    // falls in the middle of making a frame.
    ASSERT_TRUE(waitFor([&] { return held->isHeld(); }));
    camera->endLiveViewStream();
    ASSERT_TRUE(waitFor([&] { return termination.reason.has_value(); }));
    EXPECT_EQ(*termination.reason, Reason::EndedNormally);
    EXPECT_FALSE(camera->liveViewStreamActive());
    // The camera let go of the stream: the frame being made is its last.
    held->release();
    // This starts the second stream right after the release, while the first may still be
    // finishing its frame. It also clears termination, so a reason seen further down belongs to
    // the second stream.
    beginStreamedLiveView();
    ASSERT_TRUE(waitFor([&] { return frames.contains("frame-2"); }));
    EXPECT_EQ(requests, 2);
    // The first stream's late finish must not be reported as the end of the new one.
    EXPECT_FALSE(termination.reason);
    camera->endLiveViewStream();
    ASSERT_TRUE(waitFor([&] { return termination.reason.has_value(); }));
    {
        std::lock_guard lock(doneMutex);
        // Setting the flag under the mutex means that a provider about to wait cannot miss it.
        // Both responses can then end without using up their 10 s.
        done = true;
        doneChanged.notify_all();
    }
}

// The cutter takes complete records off the front of the buffer it is given and returns the newest
// of them, or an error. Each row fixes the result and how many bytes are left for the next read.
TEST(AdaptableStreamRecords, CuttingKeepsPartialRecordsAndRefusesImpossibleLengths) {
    struct Case {
        const char* name;
        QByteArray buffer;
        std::optional<QByteArray> newest;
        qsizetype left;
        bool error;
    };
    QByteArray huge(8, '\0');
    qToLittleEndian<quint32>(8, huge.data());
    // The length with its 8 header bytes comes to 0xFFFFFFF8, which still fits in 32 bits. The
    // record is thus refused for its size and not because a sum wrapped round.
    qToLittleEndian<quint32>(0xFFFFFFF0u, huge.data() + 4);
    // In the third row the buffer holds 9 + 10 + 3 bytes: the 10-byte record is returned with its
    // header, and "xyz" stays. Both rows with an impossible length expect an empty buffer, since
    // no later record start can be found in it.
    const QList<Case> cases{
        {"fewer than 8 bytes", QByteArray("1234567"), std::nullopt, 7, false},
        {"a half record", record("abcdef").left(10), std::nullopt, 10, false},
        {"two and a bit", record("a") + record("bb") + "xyz", record("bb"), 3, false},
        {"zero length", QByteArray(8, '\0'), std::nullopt, 0, true},
        {"beyond the cap", huge, std::nullopt, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cutter changes the buffer in place and the case is const, so it works on a copy.
        QByteArray buffer = c.buffer;
        auto cut = cutLiveViewRecords(buffer);
        EXPECT_EQ(std::holds_alternative<platform::Error>(cut), c.error);
        // std::get throws if the variant holds the error, so the record is compared in the rows
        // that expect none.
        if (!c.error) {
            EXPECT_EQ(std::get<std::optional<QByteArray>>(cut), c.newest);
        }
        EXPECT_EQ(buffer.size(), c.left);
    }
}

TEST_F(AdaptableShotTest, OneShotShutterSequenceWithSettleWaitsAndLiveViewRestart) {
    struct Case {
        const char* name;
        bool autoFocus;
        QList<QList<uint32_t>> shutter, focus;
        double waitBeforeShutterRelease;
    };
    const QList<Case> cases{{"without autofocus", false, {{1}, {2}}, {}, 0.5},
                            {"with autofocus", true, {{1}, {2}}, {{1}, {2}}, 0.5}};
    connectOrFail();
    beginLiveView(delivered, termination);
    // Live view must be delivering before the first shot, or the checks that it stops and starts
    // again would prove nothing.
    ASSERT_TRUE(waitFor([&] { return delivered.frames > 0; }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case counts its requests from zero. Without this the second case would find the
        // first one's shutter requests and skip its waits.
        sim.clearRecords();
        // The completion shares ownership of the outcome, so an answer that comes after a failed
        // case has left the loop body still has somewhere to go.
        auto outcome = std::make_shared<std::optional<QString>>();
        camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(c.autoFocus, [outcome](const auto& e) { *outcome = code(e); });
        // Answers come on the camera's own time: the clock moves in small
        // steps, and each wait is checked as a lower bound from its request.
        auto advanceWhile = [&](const std::function<bool()>& waiting, double limit) {
            double moved = 0;
            while (waiting() && moved < limit) {
                advance(0.1);
                moved += 0.1;
            }
            return moved;
        };
        if (c.autoFocus) {
            // The clock is not moved until the autofocus request is out, so the time measured next
            // starts at that request.
            ASSERT_TRUE(waitFor([&] { return requestsOf(Sim::opAutoFocus).size() == 1; }));
            const double focusWait = advanceWhile([&] { return requestsOf(Sim::opShutter).isEmpty(); }, 10);
            // The small allowance is for rounding: adding 0.1 twenty times need not give exactly
            // 2.0 in floating point.
            EXPECT_GE(focusWait, 2.0 - 1e-6) << "the shutter waits 2 s for the autofocus";
        }
        ASSERT_TRUE(waitFor([&] { return requestsOf(Sim::opShutter).size() == 1; }));
        // Time stands still while the press is answered and live view stops.
        ASSERT_TRUE(waitFor([&] { return camera->shutterEngaged(); }));
        // Frames already on their way are let in before the count is taken, so they are not
        // mistaken for frames sent while the shutter is pressed.
        settle();
        const int framesWhilePressed = delivered.frames;
        // 0.4 s is still inside the settle interval, so the press must be the one shutter request
        // on record.
        advance(0.4);
        EXPECT_EQ(requestsOf(Sim::opShutter).size(), 1) << "the release waits for the settle interval";
        EXPECT_EQ(delivered.frames, framesWhilePressed) << "live view stops while the shutter is pressed";
        ASSERT_TRUE(advanceUntil([&] { return outcome->has_value(); }));
        EXPECT_EQ(**outcome, "ok");
        EXPECT_EQ(paramsOf(Sim::opShutter), c.shutter);
        EXPECT_EQ(paramsOf(Sim::opAutoFocus), c.focus);
        EXPECT_FALSE(camera->shutterEngaged());
        EXPECT_FALSE(camera->autoFocusEngaged());
        const int framesAfterShot = delivered.frames;
        // The completion may come before live view has delivered again, so this allows up to 300
        // steps of 33 ms, about 9.9 s, for a new frame.
        EXPECT_TRUE(advanceUntil([&] { return delivered.frames > framesAfterShot; }, 0.033, 300)) << "live view runs again";
    }
}

TEST_F(AdaptableShotTest, AFailedShotReleasesWhatItEngaged) {
    connectOrFail();
    // The failure is set up before the shot and hits its first shutter request, at a point where
    // autofocus is already engaged.
    sim.failNext(Sim::opShutter, 0x2019);
    std::optional<QString> outcome;
    camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(true, [&](const auto& e) { outcome = code(e); });
    ASSERT_TRUE(advanceUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, "1003");
    // The release of autofocus is on record when the outcome is seen, so the camera cleans up and
    // still reports the shutter's error, not the "ok" of the clean-up.
    EXPECT_EQ(paramsOf(Sim::opAutoFocus), (QList<QList<uint32_t>>{{1}, {2}}));
    // The press failed, so the shutter never counted as engaged and no release with parameter 2 is
    // sent for it.
    EXPECT_EQ(paramsOf(Sim::opShutter), (QList<QList<uint32_t>>{{1}}));
    EXPECT_FALSE(camera->autoFocusEngaged());
}

TEST_F(AdaptableShotTest, ShutterPreconditions) {
    connectOrFail();
    struct Case {
        const char* name;
        CC categories;
        std::function<void(AdaptablePTPCamera&, TWLErrorCompletion)> act;
        QString error;
        bool immediate = false;  // an "ok" answered without sending anything
        bool later = false;      // answered on the main queue, not inside the call
    };
    const QList<Case> cases{
        {"shutter in video mode", CC::VideoRecording, [](auto& c, auto d) { c.engageShutter(d); }, "1009"},
        {"autofocus in video mode", CC::VideoRecording, [](auto& c, auto d) { c.engageAutoFocus(d); }, "ok"},
        {"disengage with nothing engaged", CC::StillsShooting, [](auto& c, auto d) { c.disengageShutter(d); }, "ok", true},
        {"disengage autofocus with nothing engaged", CC::StillsShooting, [](auto& c, auto d) { c.disengageAutoFocus(d); },
         "ok", true},
        {"touch AF without live view", CC::StillsShooting, [](auto& c, auto d) { c.touchAFAtPoint({1, 1}, d); }, "1022"},
        {"focus drive without the functionality", CC::StillsShooting,
         [](auto& c, auto d) { c.driveFocusByAmount(TWLFocusDriveAmount::Small, TWLFocusDriveDirection::TowardsCamera, d); }, "1008"},
        {"active AF point", CC::StillsShooting, [](auto& c, auto d) { c.setActiveAutoFocusPoint(nullptr, d); }, "1008"},
        {"clock", CC::StillsShooting, [](auto& c, auto d) { c.updateClockTo(QDateTime(), d); }, "1008"},
        {"live-view crop", CC::StillsShooting, [](auto& c, auto d) { c.setLiveViewCrop({}, d); }, "1008", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QString> set;
        camera->setCurrentCommandCategories(c.categories | CC::FilesystemAccess, [&](const auto& e) { set = code(e); });
        ASSERT_TRUE(waitFor([&] { return set.has_value(); }));
        std::optional<QString> outcome;
        c.act(*camera, [&](const auto& e) { outcome = code(e); });
        // A precondition, or nothing to do, is answered before the call returns.
        if (!c.later && (c.error != "ok" || c.immediate)) {
            EXPECT_TRUE(outcome.has_value()) << "answered inside the call";
        }
        ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, c.error);
        // The row that engages autofocus in video mode leaves it on. It is released here so that
        // the rows for "nothing engaged" find that to be true.
        if (camera->autoFocusEngaged()) {
            bool done = false;
            camera->disengageAutoFocus([&](const auto&) { done = true; });
            ASSERT_TRUE(waitFor([&] { return done; }));
        }
    }
}

TEST_F(AdaptableShotTest, ABufferThatTurnsReadyLeadsToChunkedTransfersAndResults) {
    // A 2.5 MB JPEG (three chunks) and a RAW-like file with a JPEG inside.
    QByteArray big = Sim::jpegImage(1600, 1200, 100);
    // The padding brings the file to exactly 2,500,000 bytes, which the expected chunk sizes below
    // rely on. The encoded image must be smaller than that, or the count would be negative.
    const QByteArray padding(2'500'000 - big.size(), 'x');
    big.insert(big.size() - 2, padding);  // still a JPEG: bytes before the end marker
    const QByteArray raw = Sim::rawLikeImage(Sim::jpegImage(800, 600));
    // The order matters: the JPEG is offered first, and the RAW stays behind it until the JPEG's
    // request is done.
    sim.setShotObjects({{0, "IMG_0002.JPG", 0x3801, big}, {0, "IMG_0002.ARW", 0x3000, raw}});
    connectOrFail();
    QList<std::shared_ptr<TWLCameraInitiatedTransferRequest>> offered;
    camera->addCameraInitiatedTransferHandler([&](const auto& request) { offered << request; });
    settle();

    std::optional<QString> shot;
    camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(false, [&](const auto& e) { shot = code(e); });
    // The shot's completion and the offer come by separate ways, so the test waits for both before
    // it uses the request.
    ASSERT_TRUE(advanceUntil([&] { return shot.has_value() && offered.size() == 1; }));
    auto request = offered.first();
    EXPECT_TRUE(request->isValid());
    EXPECT_TRUE(request->isOnlyDestinationForImage());
    EXPECT_TRUE(request->executionRequiredToClearBuffer());
    EXPECT_EQ(request->fileNameHint(), "IMG_0002.JPG");
    EXPECT_EQ(request->predictedFileSizeForRepresentation(R::Original), 2'500'000);
    // A size is predicted for the original on its own. Once the preview is asked for as well, the
    // answer is 0.
    EXPECT_EQ(request->predictedFileSizeForRepresentation(R::Original | R::Preview), 0);
    EXPECT_EQ(requestsOf(0x1008).last().params, (QList<uint32_t>{Sim::bufferObjectHandle}));

    // Two executes share one fetch and one result.
    std::shared_ptr<TWLCameraInitiatedTransferResult> first, second;
    request->executeTransferForRepresentations(R::Original, [&](const auto& r, const auto&) { first = r; });
    // This is asked for before the first execute has finished. The shared result has to serve both
    // callers, although they named different representations.
    request->executeTransferForRepresentations(R::Original | R::Preview, [&](const auto& r, const auto&) { second = r; });
    ASSERT_TRUE(waitFor([&] { return first && second; }));
    // This compares the pointers: both callers get the same object, not two equal ones.
    EXPECT_EQ(first, second);
    // Each read gives handle, offset and length. Two full chunks of 1048576 reach offset 2097152,
    // and 2500000 - 2097152 leaves 402848. Exactly three reads also show that the second execute
    // fetched nothing of its own.
    const QList<QList<uint32_t>> reads{{Sim::bufferObjectHandle, 0, 1048576},
                                       {Sim::bufferObjectHandle, 1048576, 1048576},
                                       {Sim::bufferObjectHandle, 2097152, 402848}};
    EXPECT_EQ(paramsOf(0x101B), reads);
    auto result = std::static_pointer_cast<AdaptablePTPCameraInitiatedTransferResult>(first);
    EXPECT_EQ(result->originalImageData(), big);
    EXPECT_EQ(result->utiForRepresentation(R::Original), "public.jpeg");
    EXPECT_EQ(result->suggestedFileNameExtensionForRepresentation(R::Preview), "JPG");
    QImage preview;
    result->generatePreviewImage([&](const QImage& image, const auto&) { preview = image; });
    ASSERT_TRUE(waitFor([&] { return !preview.isNull(); }));
    EXPECT_LE(std::max(preview.width(), preview.height()), 1600);
    QTemporaryDir dir;
    std::optional<QString> written;
    // The folders new/folder do not exist in the temporary directory, so the write has to create
    // them.
    const QString path = dir.filePath("new/folder/original.jpg");
    result->writeRepresentation(R::Original, QUrl::fromLocalFile(path), [&](const auto& e) { written = code(e); });
    ASSERT_TRUE(waitFor([&] { return written.has_value(); }));
    EXPECT_EQ(*written, "ok");
    EXPECT_EQ(QFileInfo(path).size(), big.size());

    // The finished request is withdrawn; 1 s later the buffer is checked again (forced) and the RAW follows.
    ASSERT_TRUE(waitFor([&] { return !request->isValid(); }));
    // 0.9 s is just short of the 1 s delay, so the second file must not be offered yet. The loop
    // after it allows up to 2 s more.
    advance(0.9);
    EXPECT_EQ(offered.size(), 1);
    ASSERT_TRUE(advanceUntil([&] { return offered.size() == 2; }, 0.2, 10));
    EXPECT_EQ(offered.last()->fileNameHint(), "IMG_0002.ARW");
    std::shared_ptr<TWLCameraInitiatedTransferResult> rawResult;
    // Asking for the preview still fetches the whole file: the last check finds all of the RAW's
    // bytes in the result.
    offered.last()->executeTransferForRepresentations(R::Preview, [&](const auto& r, const auto&) { rawResult = r; });
    ASSERT_TRUE(waitFor([&] { return rawResult != nullptr; }));
    QByteArray rawPreview;
    // The preview data comes from the JPEG inside the RAW-like file, and the check below makes
    // sure that it decodes as an image.
    rawResult->generateDataForRepresentation(R::Preview, [&](const QByteArray& d, const auto&) { rawPreview = d; });
    ASSERT_TRUE(waitFor([&] { return !rawPreview.isEmpty(); }));
    EXPECT_FALSE(QImage::fromData(rawPreview).isNull());
    EXPECT_EQ(std::static_pointer_cast<AdaptablePTPCameraInitiatedTransferResult>(rawResult)->originalImageData(), raw);
}

TEST_F(AdaptableShotTest, ShortChunkFailsTheTransfer) {
    connectOrFail();
    QList<std::shared_ptr<TWLCameraInitiatedTransferRequest>> offered;
    camera->addCameraInitiatedTransferHandler([&](const auto& request) { offered << request; });
    settle();
    // The reads now return fewer bytes than were asked for. The transfer must end in an error and
    // not hand over a truncated image.
    sim.setPartialObjectShortfall(10);
    camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(false, nullptr);
    ASSERT_TRUE(advanceUntil([&] { return !offered.isEmpty(); }));
    std::optional<QString> outcome;
    // A result is recorded as the word "result", so a transfer that wrongly succeeds cannot look
    // like one of the expected codes.
    offered.first()->executeTransferForRepresentations(R::Original,
                                                        [&](const auto& r, const auto& e) { outcome = r ? "result" : code(e); });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, "1011");
    // A withdrawn request is not fetched again.
    ASSERT_TRUE(waitFor([&] { return !offered.first()->isValid(); }));
    // Without the reset the next wait would end at once on the first attempt's outcome.
    outcome.reset();
    offered.first()->executeTransferForRepresentations(R::Original,
                                                        [&](const auto& r, const auto& e) { outcome = r ? "result" : code(e); });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    // The code differs from the 1011 of the short read, which shows that the request was refused
    // for being withdrawn and not tried and failed again.
    EXPECT_EQ(*outcome, "1008");
}

TEST_F(AdaptableShotTest, AShotTakenBeforeAnyHandlerIsKeptForTheFirstOne) {
    connectOrFail();
    camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(false, nullptr);
    // With no handler to offer it to, the camera keeps the request itself, and
    // lastInitiatedTransfer() is where the test can see it.
    ASSERT_TRUE(advanceUntil([&] { return camera->lastInitiatedTransfer() != nullptr; }));
    const int infoRequests = int(requestsOf(0x1008).size());
    // A property change could make the camera look at its buffer again. The test waits until the
    // new battery value is in and things have settled, so a repeated request would be counted by
    // then.
    sim.changeProperty(Sim::propBattery, QVariant::fromValue<quint8>(60));  // another property change
    ASSERT_TRUE(waitFor([&] {
        return camera->propertyWithIdentifier(TWLPropertyIdentifier::BatteryLevel)->currentValue()->commonValue() == 60;
    }));
    settle();
    EXPECT_EQ(requestsOf(0x1008).size(), infoRequests) << "the kept request is not asked for again";
    QList<std::shared_ptr<TWLCameraInitiatedTransferRequest>> offered;
    camera->addCameraInitiatedTransferHandler([&](const auto& request) { offered << request; });
    // The request made before the handler existed is offered as soon as there is one; no second
    // shot is needed.
    ASSERT_TRUE(waitFor([&] { return offered.size() == 1; }));
    EXPECT_EQ(offered.first()->fileNameHint(), "IMG_0001.JPG");
}

TEST_F(AdaptableShotTest, ObjectInfoThatFailsOnceIsAskedAgain) {
    connectOrFail();
    QList<std::shared_ptr<TWLCameraInitiatedTransferRequest>> offered;
    camera->addCameraInitiatedTransferHandler([&](const auto& request) { offered << request; });
    settle();
    sim.failNext(0x1008, 0x2019);
    camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(false, nullptr);
    ASSERT_TRUE(advanceUntil([&] { return offered.size() == 1; }));
    // One request that failed and one that worked: the camera does not give up on the object, and
    // it stops asking once it has the answer.
    EXPECT_EQ(requestsOf(0x1008).size(), 2);
}

TEST_F(AdaptableShotTest, ObjectAddedAndRemovedEvents) {
    connectOrFail();
    QList<std::shared_ptr<TWLCameraInitiatedTransferRequest>> offered;
    camera->addCameraInitiatedTransferHandler([&](const auto& request) { offered << request; });
    settle();
    const QByteArray jpeg = Sim::jpegImage(320, 240);
    // Here the object arrives by an event and not through the buffer, so no shot is taken and the
    // clock is not moved.
    const uint32_t handle = sim.addObject({0, "CARD_0001.JPG", 0x3801, jpeg});
    ASSERT_TRUE(waitFor([&] { return offered.size() == 1; }));
    EXPECT_FALSE(offered.first()->isOnlyDestinationForImage()) << "host and camera both keep it";
    EXPECT_FALSE(offered.first()->executionRequiredToClearBuffer());
    std::shared_ptr<TWLCameraInitiatedTransferResult> result;
    offered.first()->executeTransferForRepresentations(R::Original, [&](const auto& r, const auto&) { result = r; });
    ASSERT_TRUE(waitFor([&] { return result != nullptr; }));
    // The image is smaller than one chunk, so there is a single read whose length is the object's
    // own size and not 1048576.
    EXPECT_EQ(paramsOf(0x101B), (QList<QList<uint32_t>>{{handle, 0, uint32_t(jpeg.size())}}));

    const uint32_t second = sim.addObject({0, "CARD_0002.JPG", 0x3801, jpeg});
    ASSERT_TRUE(waitFor([&] { return offered.size() == 2; }));
    sim.removeObject(second);
    // The second request was never executed. The removal of its object is what makes it invalid.
    ASSERT_TRUE(waitFor([&] { return !offered.last()->isValid(); }));
    // An event with no handle, and one nobody knows, are only logged.
    sim.sendEvent(Sim::Channel::Event, Sim::eventObjectAdded);
    sim.sendEvent(Sim::Channel::Event, 0xC999, {7, 8});
    EXPECT_TRUE(waitFor([&] { return logged("Got object added event, but no object handle."); }));
    EXPECT_TRUE(waitFor([&] { return logged("Got event code we don't know how to handle: 0xc999, with parameters: [7, 8]"); }));
}

TEST_F(AdaptableShotTest, VideoStateFollowsProperties) {
    connectOrFail();
    std::optional<QString> outcome;
    camera->startVideoRecording([&](const auto& e) { outcome = code(e); });
    // The outcome is read before any waiting. If the answer were to come later, value_or would
    // give "not yet" and the check would fail.
    EXPECT_EQ(outcome.value_or("not yet"), "1009") << "stills mode, answered inside the call";
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    outcome.reset();
    camera->endVideoRecording([&](const auto& e) { outcome = code(e); });
    EXPECT_EQ(outcome.value_or("not yet"), "1009") << "stills mode, answered inside the call";
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    outcome.reset();
    camera->setCurrentCommandCategories(CC::VideoRecording, [&](const auto& e) { outcome = code(e); });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    outcome.reset();
    camera->startVideoRecording([&](const auto& e) { outcome = code(e); });
    ASSERT_TRUE(waitFor([&] { return camera->isRecordingVideo(); }));
    EXPECT_EQ(*outcome, "ok");
    sim.changeProperty(Sim::propVideoTimer, QVariant::fromValue<quint32>(12));
    ASSERT_TRUE(waitFor([&] { return camera->currentVideoTimerValue() != nullptr; }));
    EXPECT_EQ(camera->currentVideoTimerValue()->value(), 12);
    outcome.reset();
    camera->setCurrentCommandCategories(CC::StillsShooting, [&](const auto& e) { outcome = code(e); });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    // Leaving video mode is refused while a recording runs, so the camera stays able to end it
    // with the next call.
    EXPECT_EQ(*outcome, "1019");
    outcome.reset();
    camera->endVideoRecording([&](const auto& e) { outcome = code(e); });
    // The completion and the recording state are two separate signals, so the test waits until
    // both have come.
    ASSERT_TRUE(waitFor([&] { return !camera->isRecordingVideo() && outcome.has_value(); }));
    EXPECT_EQ(*outcome, "ok");
    // Timer changes while not recording are not taken.
    sim.changeProperty(Sim::propVideoTimer, QVariant::fromValue<quint32>(30));
    // The battery change is sent after the timer change and serves as a marker: once 55 has
    // arrived, the timer value before it has had its turn too.
    sim.changeProperty(Sim::propBattery, QVariant::fromValue<quint8>(55));
    ASSERT_TRUE(waitFor([&] {
        return camera->propertyWithIdentifier(TWLPropertyIdentifier::BatteryLevel)->currentValue()->commonValue() == 55;
    }));
    // There may be no timer value at all or one from the recording. Either will do, as long as the
    // 30 sent afterwards was not taken.
    EXPECT_NE(camera->currentVideoTimerValue() ? camera->currentVideoTimerValue()->value() : 0, 30);
}

TEST_F(AdaptableShotTest, DiagnosticsReport) {
    connectOrFail();
    const QString report = QString::fromUtf8(camera->generateDiagnosticsReport());
    const QStringList lines = report.split('\n');
    // The head of the report is compared line by line. The sections after it are searched for as
    // pieces of text, so what stands between them does not matter.
    EXPECT_EQ(lines.mid(0, 7), (QStringList{"Diagnostics Report for Adaptable PTP Camera",
                                            "===========================================", "", "Camera: Tarnwell Adaptable Sim",
                                            "Camera Version: 1.0", "Camera UID: SIM-0001", "Core Build Number: 1"}));
    for (const char* text : {"\nAdapter Additions\n=================\n\nAdapter: first\n",
                             "\nSupported Operation Codes\n=========================\n\n0x1001\n",
                             "\nSupported Event Codes\n=====================\n\n0x4002\n0x4003\n0x4006\n",
                             "\nSupported Property Codes\n========================\n\n",
                             "Property 0x500f:\n └ Current value: 100\n └ Valid values: [100, 200, 400, 800]\n",
                             "Undescribed property: 0x5003"})
        EXPECT_TRUE(report.contains(QString::fromUtf8(text))) << text;
    // The report ends without a line break, and a property that has no description comes last.
    EXPECT_TRUE(report.endsWith("Undescribed property: 0x5003"));
}

TEST(AdaptableTransferResult, APreviewImageWithoutThePreviewRepresentationFailsAtOnceOnTheCallersThread) {
    testsupport::TestEnvironment env;
    AdaptablePTPCameraInitiatedTransferResult result(Sim::jpegImage(64, 48), 0x3801, 0, QStringLiteral("IMG.JPG"),
                                                     QStringLiteral("IMG.JPG"), QDateTime::currentDateTimeUtc(),
                                                     QDateTime::currentDateTimeUtc(), false);
    // The result holds a JPEG that could be decoded, so the missing preview representation is what
    // makes the call fail.
    result.setAvailableRepresentations(R::Original);
    std::optional<QString> outcome;
    bool imageEmpty = false;
    QThread* answeredOn = nullptr;
    // The callback captures locals by reference, which works because it runs before the call
    // returns. It also notes its thread, to show that the answer did not go through another one.
    result.generatePreviewImage([&](const QImage& image, const std::optional<platform::Error>& error) {
        outcome = code(error);
        imageEmpty = image.isNull();
        answeredOn = QThread::currentThread();
    });
    // Answered before the call returns, not later on the main queue.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, "1007");
    EXPECT_TRUE(imageEmpty);
    EXPECT_EQ(answeredOn, QThread::currentThread());
}
