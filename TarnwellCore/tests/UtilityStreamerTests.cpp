// The serial HTTP file streamer against a loopback HTTP server.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/UtilityHelpers/TWLSerialHTTPFileStreamer.h"
#include "testsupport/MainLoop.h"

#include <gtest/gtest.h>
#include "LoopbackHttpServer.h"

#include <QNetworkReply>

#include <mutex>
#include <string_view>
#include <thread>

using namespace TarnwellCore;

namespace {

// Each route gives the streamer one kind of body: several chunks, less than one chunk, slow, cut
// short, empty or tiny. The server starts with its construction, so a test only has to ask it for
// url().
class FileServer : public testhttp::LoopbackHttpServer {
public:
    FileServer() : LoopbackHttpServer("127.0.0.71") {
        auto& routes = server();
        routes.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(500000, 'b'), "application/octet-stream");
        });
        routes.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(204800, 'e'), "application/octet-stream");
        });
        // 20 pieces of 65,536 bytes, 30 ms apart: still loading when a chunk answers Cancel.
        routes.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            // The counter is shared with the content provider, which runs after this handler has
            // returned; a plain local variable would be gone by then. Each request gets its own.
            auto sent = std::make_shared<int>(0);
            res.set_chunked_content_provider("application/octet-stream", [sent](size_t, httplib::DataSink& sink) {
                // After 20 pieces the body is closed properly, at 20 × 65,536 = 1,310,720 bytes.
                if (*sent == 20) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                const std::string piece(65536, 's');
                ++*sent;
                return sink.write(piece.data(), piece.size());
            });
        });
        // Declares 300,000 bytes, sends 100,000 and closes.
        routes.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(300000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
                // The first call, at offset 0, writes 100,000 bytes. The next one finds the offset
                // at 100,000 and returns false, which makes the server give up with 200,000 bytes
                // outstanding.
                if (offset >= 100000) return false;
                const std::string piece(100000, 'c');
                return sink.write(piece.data(), piece.size());
            });
        });
        routes.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
        // Echoes the number in the path, so /n/7 has the one-byte body "7".
        routes.Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.matches[1].str(), "text/plain");
        });
        // Started last, so the routes are all in place before the first request can arrive.
        start();
    }
};

// Records what the callbacks of one download did, in order. The callbacks write to it by
// reference, so it must live until done is set.
struct Download {
    QStringList events;
    QList<qsizetype> chunks;
    std::optional<platform::Error> error;
    bool done = false;
};

// Starts one download whose callbacks only record. stop ends it at the preflight, and answer is
// returned for each chunk, so Cancel takes effect with the first one.
void stream(TWLSerialHTTPFileStreamer& streamer, const QUrl& url, Download& d, bool stop = false,
            TWLFileStreamInstruction answer = TWLFileStreamInstruction::Continue) {
    streamer.streamFileAtURL(
        url,
        [&d, stop](const QUrl&, bool* flag) {
            d.events << "preflight";
            *flag = stop;
            // The streamer hands this value to the chunk callback, which is why the recorded event
            // reads "chunk context".
            return QVariant("context");
        },
        [&d](const QUrl&, const QVariantMap&) { d.events << "headers"; },
        [&d, answer](const QUrl&, const QByteArray& chunk, const QVariant& context) {
            d.events << "chunk " + context.toString();
            d.chunks << chunk.size();
            return answer;
        },
        [&d](const QUrl&, const auto&, const std::optional<platform::Error>& error, const QVariant&) {
            d.events << "complete";
            d.error = error;
            // Set last, so that whoever waits for done finds the error already stored.
            d.done = true;
        });
}

}  // namespace

TEST(SerialHTTPFileStreamer, ChunksOfTheBodyInOrder) {
    FileServer server;
    TWLSerialHTTPFileStreamer streamer;
    streamer.setReceivePieceSize(65536);
    Download big, exact, empty;
    stream(streamer, server.url("/big"), big);
    stream(streamer, server.url("/exact"), exact);
    stream(streamer, server.url("/empty"), empty);
    ASSERT_TRUE(testsupport::spinUntil([&] { return big.done && exact.done && empty.done; }, 20000));
    // A chunk holds up to 262,144 bytes, and the last one takes the rest: 500,000 − 262,144 =
    // 237,856. The 204,800 bytes of /exact stay below that and come as a single chunk.
    EXPECT_EQ(big.chunks, (QList<qsizetype>{262144, 237856}));
    EXPECT_FALSE(big.error);
    EXPECT_EQ(big.events, (QStringList{"preflight", "headers", "chunk context", "chunk context", "complete"}));
    EXPECT_EQ(exact.chunks, QList<qsizetype>{204800});
    // An empty body completes without an error and without a chunk call, so a consumer cannot
    // count on seeing at least one chunk.
    EXPECT_TRUE(empty.chunks.isEmpty());
    EXPECT_FALSE(empty.error);
}

// Chunks taken on a queue of their own are all taken before the completion
// runs on another, also when the body's end came in one read with the rest.
TEST(SerialHTTPFileStreamer, TheCompletionComesAfterTheChunksOnTheirOwnQueue) {
    FileServer server;
    TWLSerialHTTPFileStreamer streamer;
    const auto chunks = platform::DispatchQueue::serial(QStringLiteral("chunks"));
    for (const char* path : {"/big", "/exact", "/slow"}) {
        SCOPED_TRACE(path);
        // The chunks are counted on their own queue and read in the completion on the main queue,
        // so taken needs the lock.
        std::mutex mutex;
        qsizetype taken = 0, takenAtCompletion = -1;
        bool done = false;
        streamer.streamFileAtURL(
            server.url(path), [](const QUrl&, bool*) { return QVariant(); }, platform::DispatchQueue::main(), nullptr, nullptr,
            [&](const QUrl&, const QByteArray& chunk, const QVariant&) {
                std::lock_guard lock(mutex);
                taken += chunk.size();
                return TWLFileStreamInstruction::Continue;
            },
            chunks,
            [&](const QUrl&, const auto&, const std::optional<platform::Error>& error, const QVariant&) {
                EXPECT_FALSE(error);
                std::lock_guard lock(mutex);
                // Keeps the count as the completion saw it. A chunk handed over later would make
                // taken larger than this copy, and the comparison below would fail.
                takenAtCompletion = taken;
                done = true;
            },
            platform::DispatchQueue::main());
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 20000));
        std::lock_guard lock(mutex);
        EXPECT_EQ(takenAtCompletion, taken);
        // The two counts could agree and both be short, so the total is also compared with the
        // full body length of the route.
        EXPECT_EQ(takenAtCompletion, std::string_view(path) == "/big" ? 500000 : std::string_view(path) == "/exact" ? 204800 : 20 * 65536);
    }
}

// Five downloads share one streamer, four of them failing or stopped in different ways. The fifth
// must still succeed, which shows that an error does not block those behind it.
TEST(SerialHTTPFileStreamer, ErrorsAndStops) {
    FileServer server;
    TWLSerialHTTPFileStreamer streamer;
    streamer.setReceivePieceSize(65536);
    Download missing, stopped, cancelled, cancelledAtOnce, after;
    stream(streamer, server.url("/nothing-here"), missing);
    stream(streamer, server.url("/big"), stopped, true);
    stream(streamer, server.url("/slow"), cancelled, false, TWLFileStreamInstruction::Cancel);
    // The whole body is in before the first chunk's answer: the chunks queued
    // behind it are not handed over.
    stream(streamer, server.url("/big"), cancelledAtOnce, false, TWLFileStreamInstruction::Cancel);
    stream(streamer, server.url("/n/7"), after);
    // Waiting for the last one is enough, because the streamer runs its downloads in the order of
    // the calls.
    ASSERT_TRUE(testsupport::spinUntil([&] { return after.done; }, 20000));
    ASSERT_TRUE(missing.error);
    const platform::Error http404 = TWLError::errorWithCameraResponseCode(404, TWLErrorCameraDomain::HTTP);
    EXPECT_EQ(missing.error->code, http404.code);
    EXPECT_EQ(missing.error->userInfo, http404.userInfo);
    // A 404 ends the download before the header callback, and the error page is not handed over as
    // a chunk.
    EXPECT_EQ(missing.events, (QStringList{"preflight", "complete"}));
    ASSERT_TRUE(stopped.error);
    EXPECT_EQ(stopped.error->code, rawValue(TWLErrorCode::CancelledByUser));
    // Setting the flag in the preflight gives the same two events as the 404, but with
    // CancelledByUser as the error.
    EXPECT_EQ(stopped.events, (QStringList{"preflight", "complete"}));
    ASSERT_TRUE(cancelled.error);
    EXPECT_EQ(cancelled.error->code, rawValue(TWLErrorCode::CancelledByUser));
    EXPECT_EQ(cancelled.chunks.size(), 1);
    ASSERT_TRUE(cancelledAtOnce.error);
    EXPECT_EQ(cancelledAtOnce.error->code, rawValue(TWLErrorCode::CancelledByUser));
    // Only the first chunk of /big arrives; the remaining 237,856 bytes are held back after
    // Cancel.
    EXPECT_EQ(cancelledAtOnce.chunks, QList<qsizetype>{262144});
    EXPECT_FALSE(after.error);
    EXPECT_EQ(after.chunks, QList<qsizetype>{1});
}

// A body that ends before its declared length, or a server that is not
// there, ends the download with an error, never as a whole file.
TEST(SerialHTTPFileStreamer, ACutBodyOrNoServerIsAnError) {
    FileServer server;
    TWLSerialHTTPFileStreamer streamer;
    Download cut, refused;
    stream(streamer, server.url("/cut"), cut);
    QUrl closed = server.url("/big");
    closed.setPort(1);  // nothing listens there
    stream(streamer, closed, refused);
    ASSERT_TRUE(testsupport::spinUntil([&] { return cut.done && refused.done; }, 20000));
    ASSERT_TRUE(cut.error);
    // Transport failures keep the numeric QNetworkReply code, unlike the HTTP status and the
    // cancellation above, which carry TWLError codes.
    EXPECT_EQ(cut.error->code, int(QNetworkReply::RemoteHostClosedError));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, int(QNetworkReply::ConnectionRefusedError));
    EXPECT_TRUE(refused.chunks.isEmpty());
}

TEST(SerialHTTPFileStreamer, DownloadsRunInTheOrderOfTheCalls) {
    FileServer server;
    TWLSerialHTTPFileStreamer streamer;
    QStringList order;
    int done = 0;
    // The three calls are made before the main loop turns again. i is captured by value because
    // the callbacks run after the loop has moved on; order and done are shared by reference.
    for (int i = 1; i <= 3; ++i)
        streamer.streamFileAtURL(
            server.url(QStringLiteral("/n/%1").arg(i)), [&, i](const QUrl&, bool*) { order << QStringLiteral("start %1").arg(i); return QVariant(); },
            {}, [](const QUrl&, const QByteArray&, const QVariant&) { return TWLFileStreamInstruction::Continue; },
            [&, i](const QUrl&, const auto&, const auto&, const QVariant&) {
                order << QStringLiteral("end %1").arg(i);
                ++done;
            });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done == 3; }, 20000));
    // Each end stands before the next start: a download's preflight waits for the completion of
    // the one before it, not just for its data.
    EXPECT_EQ(order, (QStringList{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
}
