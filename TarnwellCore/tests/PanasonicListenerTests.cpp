// The event listener on 127.0.0.1:8000 (the camera's fixed port; this
// binary holds the CTest lock of that port) against pushes written from the
// camera's address 127.0.0.186 by the event pusher.

#include "TarnwellCore/Panasonic/PanasonicEventListener.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/panasonic/PanasonicEventPusher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace TarnwellCore;
using panasonicsim::EventPusher;
using panasonicsim::eventBody;
using panasonicsim::eventPush;

namespace {

// The listener is told to accept this address and the pushers send from it, so both sides must use
// the same constant.
const QString cameraAddress = QStringLiteral("127.0.0.186");
// A status line and the blank line, without headers or body. It is compared with everything read
// until the connection closes, so a single extra byte fails a test.
const QByteArray reply = "HTTP/1.1 200 OK\r\n\r\n";

// Keeps the events in order of arrival, so back() is the newest one.
struct Recorder : PanasonicEventListenerDelegate {
    std::vector<PanasonicEvent> events;
    void eventListenerDidReceive(PanasonicEventListener&, PanasonicEvent event) override { events.push_back(event); }
};

// The name is a parameter so that tests can vary its letter case. The line brings its own line
// ending, ready to be placed among the headers.
QByteArray lengthLine(const char* name, qsizetype length) {
    return QByteArray(name) + ": " + QByteArray::number(length) + "\r\n";
}

// Members are destroyed in reverse order, so the listener goes before the recorder it reports to.
// The delegate is set before listening starts, so that no early event is missed.
struct Listening {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    PanasonicEventListener listener;
    Listening() {
        listener.setDelegate(recorder);
        listener.startListening("lo", cameraAddress);
    }
};

// Pushes from the camera, waits for the answer, and spins until the event count reaches `events`.
QByteArray push(Listening& l, const QList<QByteArray>& pieces, size_t events) {
    EventPusher pusher(cameraAddress, "127.0.0.1");
    EXPECT_TRUE(pusher.isConnected());
    QByteArray received;
    std::atomic<bool> closed = false;
    // Reading blocks until the peer closes or 15 seconds pass, so it has a thread of its own while
    // this one writes the pieces and spins. The bytes are stored before the flag is set, so
    // whoever sees closed also sees the complete answer.
    std::thread reader([&] { received = pusher.readUntilClosed(15000); closed = true; });
    // Starts at zero for each push, so the comparison below relies on the listener's count not
    // including bytes of earlier, finished pushes. A push in one piece skips that comparison.
    qint64 written = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        EXPECT_TRUE(pusher.write(pieces[i]));
        written += pieces[i].size();
        // Each piece but the last is read on its own before the next is written.
        if (i + 1 < pieces.size()) {
            EXPECT_TRUE(testsupport::spinUntil([&] { return l.listener.receivedByteCount() == written; }, 10000));
        }
    }
    // Waits for both the closing and the event, so it does not matter which comes first. It is an
    // EXPECT so that a timeout still reaches the join below; destroying a thread that was not
    // joined ends the program.
    EXPECT_TRUE(testsupport::spinUntil([&] { return closed && l.recorder->events.size() >= events; }, 15000));
    reader.join();
    return received;
}

}  // namespace

TEST(PanasonicListener, PushesGetTheBareReplyAndOneEventEach) {
    // Declared first so that it is destroyed last, after the listener that runs within it.
    testsupport::TestEnvironment env;
    Listening l;
    ASSERT_TRUE(l.listener.isListening());
    struct Case {
        const char* what;
        QList<QByteArray> pieces;
        std::optional<PanasonicEvent> event;
    };
    const QByteArray update = eventBody("update"), lens = eventBody("lens_Atta");
    const QByteArray splitPush = eventPush(lens, lengthLine("content-length", lens.size()));
    // The split push is cut at bytes 20, 80 and 120. The push that declares 10 bytes still gives
    // its event, so the length says when to answer, not where the body is cut off. The word must
    // match exactly: a longer word, another case or a leading blank gets the reply but no event.
    const Case cases[] = {
        {"update", {eventPush(update, lengthLine("Content-Length", update.size()))}, PanasonicEvent::menuUpdateRequired},
        {"lens in pieces, lower-case name",
         {splitPush.left(20), splitPush.mid(20, 60), splitPush.mid(80, 40), splitPush.mid(120)},
         PanasonicEvent::lensAttached},
        {"capitals and blanks", {eventPush(update, "CONTENT-LENGTH:   " + QByteArray::number(update.size()) + "  \r\n")},
         PanasonicEvent::menuUpdateRequired},
        {"bytes past the length", {eventPush(eventBody("mod_Play"), lengthLine("Content-Length", 10))},
         PanasonicEvent::modeSwitchedToPlay},
        {"longer word", {eventPush(eventBody("lens_Attached"), lengthLine("Content-Length", eventBody("lens_Attached").size()))},
         std::nullopt},
        {"other case", {eventPush(eventBody("Update"), lengthLine("Content-Length", eventBody("Update").size()))}, std::nullopt},
        {"blanks around the word", {eventPush(eventBody(" busy"), lengthLine("Content-Length", eventBody(" busy").size()))},
         std::nullopt},
        {"busy", {eventPush(eventBody("busy"), lengthLine("Content-Length", eventBody("busy").size()))}, PanasonicEvent::busy},
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        // Counted before the push, because push() waits until this many events have arrived.
        if (c.event) ++expected;
        // A push without an event still gets its reply; the next one's event comes after it.
        EXPECT_EQ(push(l, c.pieces, expected), reply) << c.what;
        ASSERT_EQ(l.recorder->events.size(), expected) << c.what;
        if (c.event) {
            EXPECT_EQ(l.recorder->events.back(), *c.event) << c.what;
        }
    }
    EXPECT_TRUE(l.listener.isListening());
}

TEST(PanasonicListener, WithoutContentLengthNoReplyAndNoEventUntilTheSessionTimesOut) {
    testsupport::TestEnvironment env;
    Listening l;
    EventPusher silent(cameraAddress, "127.0.0.1");
    ASSERT_TRUE(silent.isConnected());
    ASSERT_TRUE(silent.write(eventPush(eventBody("update"), "")));
    // The session must exist before the next push, otherwise the test would not show that the two
    // overlap.
    ASSERT_TRUE(testsupport::spinUntil([&] { return l.listener.sessionCount() == 1; }, 10000));
    // A later push from the same camera is answered while the first waits.
    EXPECT_EQ(push(l, {eventPush(eventBody("mod_Rec"), lengthLine("Content-Length", eventBody("mod_Rec").size()))}, 1), reply);
    EXPECT_EQ(l.recorder->events, std::vector<PanasonicEvent>{PanasonicEvent::modeSwitchedToRec});
    // The answered push has ended its session; the one left is the silent push.
    EXPECT_EQ(l.listener.sessionCount(), 1);
    // Moves the shared clock instead of waiting. This must come after the session was seen, since
    // its timeout runs from a moment before the jump.
    platform::Clock::shared().advance(platform::seconds(PanasonicEventListener::sessionTimeout));
    ASSERT_TRUE(testsupport::spinUntil([&] { return l.listener.sessionCount() == 0; }, 10000));
    // Dropped without a reply.
    EXPECT_TRUE(testsupport::spinUntil([&] { return silent.isClosed(); }, 10000));
    EXPECT_EQ(silent.receivedSoFar(), QByteArray());
    EXPECT_EQ(l.recorder->events.size(), 1u);
}

TEST(PanasonicListener, StrangersNegativeLengthsAndOversizedRequestsAreDropped) {
    testsupport::TestEnvironment env;
    Listening l;
    const QByteArray update = eventBody("update");
    {
        EventPusher stranger("127.0.0.189", "127.0.0.1");
        ASSERT_TRUE(stranger.isConnected());
        // A push that would be answered if it came from the camera, so the sender's address alone
        // decides. The result of the write is not checked, since the listener may close the
        // connection at any moment.
        stranger.write(eventPush(update, lengthLine("Content-Length", update.size())));
        EXPECT_TRUE(testsupport::spinUntil([&] { return stranger.isClosed(); }, 10000));
    }
    {
        EventPusher negative(cameraAddress, "127.0.0.1");
        ASSERT_TRUE(negative.isConnected());
        negative.write(eventPush(update, "Content-Length: -5\r\n"));
        EXPECT_TRUE(testsupport::spinUntil([&] { return negative.isClosed(); }, 10000));
    }
    {
        EventPusher flood(cameraAddress, "127.0.0.1");
        ASSERT_TRUE(flood.isConnected());
        // The filler alone is as long as the limit, so with the request line and the header name
        // the request exceeds it. No blank line follows, so the request could never be completed
        // either.
        flood.write("NOTIFY /ios HTTP/1.1\r\nX-Filler: " + QByteArray(PanasonicEventListener::maximumRequestLength, 'a'));
        EXPECT_TRUE(testsupport::spinUntil([&] { return flood.isClosed(); }, 10000));
    }
    EXPECT_EQ(l.listener.sessionCount(), 0);
    // None of them was reported; the camera's next push is, and only it.
    EXPECT_EQ(push(l, {eventPush(update, lengthLine("Content-Length", update.size()))}, 1), reply);
    EXPECT_EQ(l.recorder->events, std::vector<PanasonicEvent>{PanasonicEvent::menuUpdateRequired});
}

TEST(PanasonicListener, DestroyingTheListenerClosesAWaitingSessionAndFreesThePort) {
    testsupport::TestEnvironment env;
    // Held by pointer so that the listener can be destroyed in the middle of the test while the
    // client is still connected.
    auto l = std::make_unique<Listening>();
    EventPusher waiting(cameraAddress, "127.0.0.1");
    ASSERT_TRUE(waiting.isConnected());
    // Without the blank line that ends the headers the request stays incomplete and keeps its
    // session open.
    waiting.write("NOTIFY /ios HTTP/1.1\r\n");
    ASSERT_TRUE(testsupport::spinUntil([&] { return l->listener.sessionCount() == 1; }, 10000));
    l.reset();
    EXPECT_TRUE(testsupport::spinUntil([&] { return waiting.isClosed(); }, 10000));
    // The port is free again for the next listener.
    Listening again;
    EXPECT_TRUE(again.listener.isListening());
    again.listener.stopListening();
    EXPECT_FALSE(again.listener.isListening());
    EXPECT_FALSE(again.listener.lastInterface());
}

TEST(PanasonicListener, RequestsAreReadFromTheirBytes) {
    using State = PanasonicEventRequest::State;
    struct Case {
        QByteArray bytes;
        State state;
    };
    // Incomplete means more bytes may still help, as with two body bytes of three. A missing or
    // unreadable length is ignored, and a readable one that is negative or too large is refused.
    // Twenty nines do not fit in 64 bits, so that length is unreadable and not merely too large.
    // In the last case the later of two lengths wins: with 1 the request would still wait for a
    // byte, with 0 it is complete. The odd start line does not matter.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", State::incomplete},
        {"GET / HTTP/1.1\r\nContent-Length: 3", State::incomplete},
        {"GET / HTTP/1.1\r\nContent-Length: x3\r\n\r\nabc", State::ignored},
        {"GET / HTTP/1.1\r\n\r\nabc", State::ignored},
        {"GET / HTTP/1.1\r\nContent-Length: \xff\r\n\r\nabc", State::ignored},
        {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", State::refused},
        {"GET / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", State::ignored},
        {"GET / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", State::refused},
        {"GET / HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", State::complete},
        {"x\r\nContent-Length: 1\r\ncontent-length: 0\r\n\r\n", State::complete},
    };
    for (const Case& c : cases) EXPECT_EQ(PanasonicEventRequest::read(c.bytes).state, c.state) << c.bytes.toStdString();
    const QByteArray prefixed = "<?xml version=\"1.0\"?><a:set xmlns:a=\"x\"><a:property><X_Panasonic_Cam_Sync>lens_Update"
                                "</X_Panasonic_Cam_Sync></a:property><a:property><X_Panasonic_Cam_Sync>busy</X_Panasonic_Cam_Sync>"
                                "</a:property></a:set>";
    // Elements are found by their local names, whatever the prefix, and the first of several
    // properties gives the event: lens_Update here, not busy.
    EXPECT_EQ(PanasonicEventRequest::eventFromBody(prefixed), PanasonicEvent::lensUpdateRequired);
    // The word alone is not enough; it must stand in the element X_Panasonic_Cam_Sync.
    EXPECT_FALSE(PanasonicEventRequest::eventFromBody("<a><property><x>update</x></property></a>"));
    EXPECT_FALSE(PanasonicEventRequest::eventFromBody("not xml"));
}
