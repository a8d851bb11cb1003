// The EOS camera's shutter and focus operations and its camera-initiated
// transfers against the Canon simulator: the commands of each model and
// flag state, the pairing of host and card announcements, and the queue of
// buffer-clearing transfers.

#include "CanonTestSupport.h"
#include "TarnwellCore/Canon/Filesystem/RVEOSFileStorage.h"
#include "TarnwellCore/Core/TWLCameraInitiatedTransferRequest.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/UtilityHelpers/StreamingPTPCameraInitiatedTransfer.h"
#include "TarnwellCore/UtilityHelpers/TWLPTPCameraInitiatedTransfer.h"

#include <gtest/gtest.h>
#include <mutex>

using namespace TarnwellCore;
using canontest::CanonCameraFixture;
using Sim = testsupport::CanonCameraSimulator;

namespace {

// Renders an error as a comparable string, so a failed expectation prints the code itself: no
// error gives "ok", an error with code 1009 gives "1009".
QString code(const std::optional<platform::Error>& e) { return e ? QString::number(e->code) : QStringLiteral("ok"); }

// A release-related command as "code(params)".
QString describe(const Sim::Request& r) {
    // The command code is printed in lowercase hex without a prefix, the parameters in decimal:
    // code 0x9128 with 3 and 0 becomes "9128(3,0)", and 0x910F without parameters becomes
    // "910f()". Expected lists must use this spelling.
    QStringList p;
    for (uint32_t v : r.params) p << QString::number(v);
    return QStringLiteral("%1(%2)").arg(r.code, 0, 16).arg(p.join(','));
}

// Turns the camera's traffic and press state into plain strings, so that one comparison checks the
// content and order of a whole command sequence, or all five flags together.
class CanonShootingTest : public CanonCameraFixture {
protected:
    // ASSERT_EQ needs a function returning void, and on failure it leaves this helper, not the
    // test that called it.
    void connectModel(const QString& model) {
        start(Sim::Profile::eosR6().withModel(model));
        ASSERT_EQ(code(connect()->error), "ok");
    }
    // The focus and release commands the camera received, in order.
    QStringList commands() const {
        // Other traffic is filtered out, so only the codes in this list can appear in an
        // expectation. A new focus or release command must be added here, or a test that expects
        // no commands would pass despite it.
        QStringList list;
        for (const auto& r : sim->requests())
            if (QList<uint16_t>{0x9154, 0x9155, 0x9159, 0x9160, 0x910F, 0x9128, 0x9129}.contains(r.code)) list << describe(r);
        return list;
    }
    QString flags() const {
        return QStringLiteral("af=%1 shutter=%2 half=%3 releaseAF=%4 focusless=%5")
            .arg(camera->autoFocusEngaged())
            .arg(camera->shutterEngaged())
            .arg(camera->shutterIncludedHalfPress())
            .arg(camera->shutterReleaseShouldReleaseAutofocus())
            .arg(camera->shutterRequiredFocuslessHalfPress());
    }
};

TEST_F(CanonShootingTest, OneShotCommandsByModelAndAutofocus) {
    const QString allClear = QStringLiteral("af=0 shutter=0 half=0 releaseAF=0 focusless=0");
    // The presses combine: 3 is half (1) plus full (2). With autofocus, 9128(3,0) presses both and
    // 9129(2) then 9129(1) let them go, with 9160 between. Without autofocus the R6 presses in two
    // steps, 1 then 2, with a second parameter of 1, and releases in reverse order.
    const struct {
        const char* model;
        bool autoFocus;
        QStringList commands;
        QString flagsAfter;
    } cases[] = {
        {"Canon EOS R6", true, {"9154()", "9128(3,0)", "9129(2)", "9160()", "9129(1)"}, allClear},
        {"Canon EOS R6", false, {"9128(1,1)", "9128(2,1)", "9129(2)", "9129(1)"}, allClear},
        // A low-end model presses with autofocus and keeps the half press until autofocus is released.
        {"Canon EOS M6", false, {"9128(3,0)", "9129(3)"}, "af=0 shutter=0 half=1 releaseAF=0 focusless=0"},
        {"Canon EOS M50", false, {"9128(1,1)", "9128(2,1)", "9129(2)", "9129(1)"}, allClear},
        // Over the network without live view the 2000D family uses the single remote release.
        {"Canon EOS 2000D", true, {"910f()"}, allClear},
    };
    // Each row connects its own model and expects only its own commands, so it relies on the
    // simulator's request list starting afresh with the connection.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.autoFocus ? " with AF" : " without AF"));
        connectModel(QString::fromLatin1(c.model));
        EXPECT_EQ(code(run([&](TWLErrorCompletion done) { camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(c.autoFocus, done); })),
                  "ok");
        EXPECT_EQ(commands(), c.commands);
        EXPECT_EQ(flags(), c.flagsAfter);
        // Disconnecting comes after the checks because it clears press state, which would hide
        // what the one-shot itself left behind.
        run([&](TWLErrorCompletion done) { camera->disconnect(done, platform::DispatchQueue::main()); });
    }
}

// Records the camera cannot read are logged once each, under the camera's
// name (the camera's code lies in several files).
TEST_F(CanonShootingTest, UnreadableEventRecordsAreLoggedUnderTheCamerasName) {
    connectModel(QStringLiteral("Canon EOS R6"));
    // Packs each value as four bytes, least significant first, whatever the host's byte order:
    // 0xD1CD becomes CD D1 00 00.
    const auto words = [](std::initializer_list<quint32> values) {
        QByteArray b;
        for (quint32 v : values)
            for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
        return b;
    };
    struct Case {
        QByteArray record;
        const char* line;
    };
    // Each record goes through eventRecord with a known event code, and only its payload has the
    // wrong size or structure, so the handler for that event has to reject it.
    const Case cases[] = {
        {Sim::eventRecord(0xC186, words({1, 2})), "RVEOSCamera: Got a transfer request with an invalid payload length"},
        // Three 36-byte movie formats announced, one word sent.
        {Sim::eventRecord(0xC18A, words({0xD1CD, 3, 3, 0})), "RVEOSCamera: Video description payload malformed!"},
        {Sim::eventRecord(0xC1A7, words({1, 2, 3})), "RVEOSCamera: Got object added event with payload of unexpected structure."},
    };
    // The observer writes lines while the test clears and reads it, so every access takes this
    // lock, whichever thread does the logging.
    std::mutex m;
    QStringList lines;
    const int token = TWLLog::addObserver([&](TWLLogFlag, const QString& line) {
        // All three expected messages contain this word in lowercase; unrelated log lines would
        // otherwise break the exact list comparison below.
        if (!line.contains(QLatin1String("payload"))) return;
        std::lock_guard lock(m);
        lines << line;
    });
    for (const Case& c : cases) {
        {
            // The inner scope gives the lock back before the record is fed. Were it still held,
            // the observer would block on it as soon as the camera logged the message.
            std::lock_guard lock(m);
            lines.clear();
        }
        feed({c.record});
        ASSERT_TRUE(testsupport::drainMainQueue());
        std::lock_guard lock(m);
        // The list was cleared for this record, so equality proves both the full text with its
        // prefix and that the line was logged exactly once.
        EXPECT_EQ(lines, QStringList{QString::fromLatin1(c.line)});
    }
    // The observer captures m and lines by reference, so it has to be removed before they go out
    // of scope.
    TWLLog::removeObserver(token);
}

// Follows the half press across separate calls: on this model disengageShutter sends 9129(3) yet
// leaves the half-press flag set, and that flag makes disengageAutoFocus add 9129(1) after 9160
// and then clear it.
TEST_F(CanonShootingTest, TheKeptHalfPressIsReleasedWithAutofocus) {
    connectModel(QStringLiteral("Canon EOS M6"));
    ASSERT_EQ(code(run([&](TWLErrorCompletion c) { camera->engageShutter(c); })), "ok");
    ASSERT_EQ(code(run([&](TWLErrorCompletion c) { camera->disengageShutter(c); })), "ok");
    EXPECT_TRUE(camera->shutterIncludedHalfPress());
    ASSERT_EQ(code(run([&](TWLErrorCompletion c) { camera->disengageAutoFocus(c); })), "ok");
    EXPECT_EQ(commands(), (QStringList{"9128(3,0)", "9129(3)", "9160()", "9129(1)"}));
    EXPECT_FALSE(camera->shutterIncludedHalfPress());
    // Engaged twice, sent once; released when nothing is held, nothing sent.
    ASSERT_EQ(code(run([&](TWLErrorCompletion c) { camera->engageAutoFocus(c); })), "ok");
    ASSERT_EQ(code(run([&](TWLErrorCompletion c) { camera->engageAutoFocus(c); })), "ok");
    // The count runs from the start of the connection; the steps above sent no 9154, so 1 means
    // the second engageAutoFocus sent nothing.
    EXPECT_EQ(sim->requestCount(0x9154), 1);
    // With autofocus held, the full press includes it and the release leaves it held.
    ASSERT_EQ(code(run([&](TWLErrorCompletion c) { camera->engageShutter(c); })), "ok");
    ASSERT_EQ(code(run([&](TWLErrorCompletion c) { camera->disengageShutter(c); })), "ok");
    // Skips the four commands checked above. The release is 9129(2) here, not the 9129(3) seen
    // earlier, because the half press belongs to the autofocus that is still held.
    EXPECT_EQ(commands().mid(4), (QStringList{"9154()", "9128(3,0)", "9129(2)"}));
    EXPECT_TRUE(camera->autoFocusEngaged());
}

TEST_F(CanonShootingTest, WithoutTheStillsCategoryOneErrorAndNothingSent) {
    connectModel(QStringLiteral("Canon EOS R6"));
    // Switching to movie mode is what takes the stills category away; the connection itself stays
    // up, so the error comes from the camera's state and not from the link.
    feed({Sim::propertyChangedRecord(RVEOSCamera::movieSwitchCode, 1)});
    ASSERT_TRUE(camera->cameraIsInMovieMode());
    // The completion is passed directly instead of through run, so that a second call would be
    // counted.
    int calls = 0;
    std::optional<platform::Error> error;
    camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(true, [&](const auto& e) {
        ++calls;
        error = e;
    });
    // Draining before the count gives a completion posted to the main queue, including a surplus
    // one, the chance to run.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(code(error), "1009");
    EXPECT_TRUE(commands().isEmpty());
    // Drive focus needs live view.
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) {
                  camera->driveFocusByAmount(TWLFocusDriveAmount(2), TWLFocusDriveDirection(1), c);
              })),
              "1022");
}

TEST_F(CanonShootingTest, AFailedFullPressEndsTheOneShot) {
    connectModel(QStringLiteral("Canon EOS R6"));
    sim->dropConnections();
    // The loss is noticed asynchronously. Without this wait the one-shot could start while the
    // camera still believes it is connected.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !camera->ptpDevice() || !camera->ptpDevice()->connected(); }));
    const auto error = run([&](TWLErrorCompletion c) { camera->invokeOneShotShutterExplicitlyEngagingAutoFocus(false, c); });
    EXPECT_TRUE(error);
    EXPECT_EQ(sim->requestCount(0x9129), 0);
    // A press that failed must not count as held, or a later release would act on a press the
    // camera never took.
    EXPECT_FALSE(camera->shutterEngaged());
}

// ---- Camera-initiated transfers

class CanonTransferTest : public CanonShootingTest {
protected:
    // Sets the destination before a handler exists, so a test's requests are sorted under the
    // right mode from the first one. The tests pass 4 for the computer, 5 for card and computer,
    // and 1 for card 1.
    void connectWithDestination(quint32 eosDestination) {
        connectModel(QStringLiteral("Canon EOS R6"));
        feed({Sim::propertyChangedRecord(RVEOSCamera::captureDestinationCode, eosDestination)});
        storage = std::dynamic_pointer_cast<RVEOSFileStorage>(camera->storageDevices().value(0));
        ASSERT_TRUE(storage);
        // Records every offer, repeats included, and keeps the requests alive through shared
        // pointers. Use distinct() where repeats do not matter.
        camera->addCameraInitiatedTransferHandler([this](const std::shared_ptr<TWLCameraInitiatedTransferRequest>& r) {
            offers.append(r);
        });
        // Registering a handler pumps the queue too; draining here keeps that pump out of the
        // test's own offer counts.
        ASSERT_TRUE(testsupport::drainMainQueue());
    }
    // The handle, format and data size are what the tests vary; the fixed date is checked again
    // when a paired transfer reports its production date.
    Sim::CardObject cardFile(quint32 handle, quint16 format, qsizetype size, const QString& name) {
        Sim::CardObject o;
        o.handle = handle;
        o.format = format;
        o.parent = 0x00100000;
        o.name = name;
        o.data = QByteArray(size, 'x');
        o.date = 1700000000;
        return o;
    }
    // The distinct transfers offered so far (the unstarted head is offered on every pump).
    QList<std::shared_ptr<TWLCameraInitiatedTransferRequest>> distinct() const {
        // Requests are compared by pointer, so the same request offered three times counts once,
        // and the order of first offers is kept.
        QList<std::shared_ptr<TWLCameraInitiatedTransferRequest>> list;
        for (const auto& o : offers)
            if (!list.contains(o)) list << o;
        return list;
    }
    std::shared_ptr<RVEOSFileStorage> storage;
    QList<std::shared_ptr<TWLCameraInitiatedTransferRequest>> offers;
};

TEST_F(CanonTransferTest, HostOnlyOffersEachRequestAtOnce) {
    connectWithDestination(4);  // the computer
    feed({Sim::transferRequestRecord(0x91000001, 0x3801, 5000)});
    ASSERT_EQ(offers.size(), 1);
    feed({Sim::transferRequestRecord(0x91000002, 0xB108, 9000, 0xC1B8)});
    // The second request is queued but not offered, because the first has not been started; the
    // pending count of 2 below covers both.
    ASSERT_EQ(distinct().size(), 1);
    auto first = std::dynamic_pointer_cast<StreamingPTPCameraInitiatedTransfer>(offers[0]);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isOnlyDestinationForImage());
    EXPECT_EQ(first->predictedFileSizeForRepresentation(TWLCameraInitiatedTransferRepresentation::Original), 5000);
    EXPECT_TRUE(camera->cameraInitiatedTransferIsValid(*first));
    EXPECT_EQ(camera->pendingCameraInitiatedTransfers(), 2);
    // A short record is ignored.
    feed({Sim::eventRecord(0xC186, QByteArray(39, '\0'))});
    EXPECT_EQ(camera->pendingCameraInitiatedTransfers(), 2);
}

TEST_F(CanonTransferTest, BufferClearingTransfersGoOneAtATime) {
    connectWithDestination(4);
    // The simulator gets objects with the same handles and sizes as the requests, since the first
    // transfer is really carried out here.
    Sim::CardObject a = cardFile(0x91000001, 0x3801, 3000, {}), b = cardFile(0x91000002, 0x3801, 4000, {});
    sim->addObject(a);
    sim->addObject(b);
    feed({Sim::transferRequestRecord(a.handle, 0x3801, 3000), Sim::transferRequestRecord(b.handle, 0x3801, 4000)});
    // Each pump (each enqueue, each registration) offers the unstarted head again, never the second.
    ASSERT_EQ(offers.size(), 2);
    // Registering nullptr serves only to trigger another pump. The recording handler stays in
    // place, as the third offer shows.
    camera->addCameraInitiatedTransferHandler(nullptr);
    ASSERT_TRUE(testsupport::drainMainQueue());
    ASSERT_EQ(offers.size(), 3);
    EXPECT_EQ(distinct().size(), 1);
    const auto head = offers[0];
    // The outer optional tells whether the completion has run, the inner one holds its error; a
    // single optional could not tell success from still waiting.
    std::optional<std::optional<platform::Error>> done;
    int64_t size = 0;
    head->executeTransferForRepresentations(TWLCameraInitiatedTransferRepresentation::Original,
                                            [&](const std::shared_ptr<TWLCameraInitiatedTransferResult>& result,
                                                const std::optional<platform::Error>& e) {
                                                done = e;
                                                if (result)
                                                    size = result->fileSizeForRepresentation(
                                                        TWLCameraInitiatedTransferRepresentation::Original);
                                            });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done.has_value(); }));
    EXPECT_EQ(code(*done), "ok");
    EXPECT_EQ(size, 3000);
    // Finishing the head frees the queue, and only then is the second request offered. That may
    // come after the completion, hence the wait.
    ASSERT_TRUE(testsupport::spinUntil([&] { return distinct().size() == 2; }));
    EXPECT_FALSE(camera->cameraInitiatedTransferIsValid(*head));
    // The handle and the full size of 3000 show that the head's data was fetched, not that of b.
    EXPECT_EQ(sim->requestsOf(0x9172).first().params, (QList<uint32_t>{a.handle, 0, 3000, 0}));
}

TEST_F(CanonTransferTest, HostAndCardPairByFormatAndSizeInAnyOrder) {
    connectWithDestination(5);  // card and computer
    // Card handles differ from the host handles used in the requests, so only format and size can
    // link the two: 0x3801 with 5000 bytes, 0xB108 with 9000.
    Sim::CardObject jpeg = cardFile(0x00100001, 0x3801, 5000, QStringLiteral("IMG_0001.JPG"));
    Sim::CardObject raw = cardFile(0x00100002, 0xB108, 9000, QStringLiteral("IMG_0001.CR3"));
    // RAW: request first; JPEG: file first.
    feed({Sim::transferRequestRecord(0x91000001, 0xB108, 9000), Sim::objectEventRecord(jpeg, 0xC1A7)});
    // Both announcements are now held, but they describe different images, so there is no pair to
    // offer yet.
    EXPECT_TRUE(offers.isEmpty());
    feed({Sim::objectEventRecord(raw, 0xC1A7), Sim::transferRequestRecord(0x91000002, 0x3801, 5000)});
    // Requests are handled before the added objects of their batch: the JPEG pair is queued first.
    ASSERT_EQ(distinct().size(), 1);  // the second waits behind the first
    auto first = std::dynamic_pointer_cast<StreamingPTPCameraInitiatedTransfer>(offers[0]);
    ASSERT_TRUE(first);
    // The request was fed without a name, so the name, like the date below, shows that the card
    // file's details were merged into the host transfer.
    EXPECT_EQ(first->fileNameHint(), "IMG_0001.JPG");
    EXPECT_EQ(first->predictedFileSizeForRepresentation(TWLCameraInitiatedTransferRepresentation::Original), 5000);
    EXPECT_FALSE(first->isOnlyDestinationForImage());
    EXPECT_EQ(first->dateProduced().toSecsSinceEpoch(), 1700000000);
    EXPECT_EQ(camera->pendingCameraInitiatedTransfers(), 2);
    // Nothing is left over for the clean-up.
    QStringList warnings;
    const int token = TWLLog::addObserver([&](TWLLogFlag, const QString& line) {
        if (line.contains("Tidying up")) warnings << line;
    });
    // Lets the whole clean-up delay pass: a half left unpaired would now log a warning, and a lone
    // request would be queued on top of the two.
    advance(RVEOSCamera::counterpartCleanupDelay);
    ASSERT_TRUE(testsupport::drainMainQueue());
    TWLLog::removeObserver(token);
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_EQ(camera->pendingCameraInitiatedTransfers(), 2);
}

TEST_F(CanonTransferTest, ALoneRequestIsOfferedTenSecondsLaterWithAWarning) {
    connectWithDestination(5);
    QStringList warnings;
    const int token = TWLLog::addObserver([&](TWLLogFlag, const QString& line) {
        if (line.contains("Tidying up")) warnings << line;
    });
    feed({Sim::transferRequestRecord(0x91000001, 0x3801, 5000)});
    // A card file without a host counterpart restarts the wait and is never offered.
    advance(6.0);
    ASSERT_TRUE(testsupport::drainMainQueue());
    // Same format as the request but 7000 bytes instead of 5000, so the two do not pair.
    feed({Sim::objectEventRecord(cardFile(0x00100009, 0x3801, 7000, QStringLiteral("IMG_0009.JPG")), 0xC1A7)});
    advance(6.0);
    ASSERT_TRUE(testsupport::drainMainQueue());
    // Twelve seconds after the request but only six after the card file: without the restart the
    // offer would already have been made.
    EXPECT_TRUE(offers.isEmpty());
    // Sixteen seconds in all, ten since the card file, which is when the clean-up runs.
    advance(4.0);
    ASSERT_TRUE(testsupport::drainMainQueue());
    TWLLog::removeObserver(token);
    ASSERT_EQ(offers.size(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<StreamingPTPCameraInitiatedTransfer>(offers[0]));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("RVEOSCamera: WARNING: Tidying up after shooting in Host+Camera found 1 undelivered host "
                                       "transfer(s)"))
        << warnings[0].toStdString();
}

TEST_F(CanonTransferTest, ACardFileOfTheCardOnlyDestinationIsOfferedAsAFileTransfer) {
    connectWithDestination(1);  // card 1
    feed({Sim::objectEventRecord(cardFile(0x00100001, 0x3801, 5000, QStringLiteral("IMG_0001.JPG")), 0xC1A7),
          Sim::objectEventRecord(cardFile(0x00100002, 0xB104, 5000, QStringLiteral("MVI_0002.MOV")), 0xC1A7),
          Sim::objectEventRecord(cardFile(0x00100003, 0x3801, 5000, QStringLiteral("IMG_0003.JPG")) , 0xC1A7)});
    // No loaded folder takes them: parentless items; the movie is no image.
    ASSERT_EQ(offers.size(), 2);
    // With no host request involved, the offer is a transfer of the card item itself, not the
    // streaming type used for host requests.
    auto transfer = std::dynamic_pointer_cast<TWLPTPCameraInitiatedTransfer>(offers[0]);
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->item()->name(), "IMG_0001.JPG");
    EXPECT_FALSE(transfer->item()->parent());
    EXPECT_EQ(transfer->item()->storage(), storage);
    EXPECT_TRUE(camera->cameraInitiatedTransferIsValid(*transfer));
}

TEST_F(CanonTransferTest, DisconnectionDropsHeldTransfersTheQueueAndThePresses) {
    connectWithDestination(5);
    feed({Sim::transferRequestRecord(0x91000001, 0x3801, 5000)});
    // Changing the destination leaves the first request held for its card counterpart, so the next
    // one is queued alone and the pending count is 1, not 2. Disconnection then has both a held
    // and a queued transfer to drop.
    feed({Sim::propertyChangedRecord(RVEOSCamera::captureDestinationCode, 4)});
    feed({Sim::transferRequestRecord(0x91000002, 0x3801, 6000)});
    ASSERT_EQ(camera->pendingCameraInitiatedTransfers(), 1);
    ASSERT_EQ(code(run([&](TWLErrorCompletion c) { camera->engageAutoFocus(c); })), "ok");
    ASSERT_EQ(code(run([&](TWLErrorCompletion c) { camera->disconnect(c, platform::DispatchQueue::main()); })), "ok");
    EXPECT_EQ(camera->pendingCameraInitiatedTransfers(), 0);
    EXPECT_FALSE(camera->autoFocusEngaged());
    // The held request of the old session is never offered.
    const qsizetype before = offers.size();
    // Passes the time at which the clean-up would have offered the held request, had it survived
    // the disconnection.
    advance(RVEOSCamera::counterpartCleanupDelay);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(offers.size(), before);
}

}  // namespace
