// Property objects over the older per-identifier property calls.

#include "TestCamera.h"

#include "TarnwellCore/Core/LegacyPropertyAPIWrapper.h"
#include "TarnwellCore/Core/LegacyPropertyValueWrapper.h"
#include "TarnwellCore/Core/TWLError.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "testsupport/MainLoop.h"

#include <gtest/gtest.h>

#include <QHash>

using namespace TarnwellCore;
using Id = TWLPropertyIdentifier;

namespace {

// A camera with the older calls: values per raw identifier, observers counted.
class LegacyCamera : public testcam::StateCamera, public TWLCameraLegacyPropertyAPI {
public:
    // While true, a video exposure property reads from its stills counterpart. Flipping it tells
    // nobody, so a wrapper that already exists must also be sent
    // propertyProviderDidChangeExposurePropertyMirroringState().
    bool mirror = true;
    // An identifier with no entry reads as an invalid QVariant.
    QHash<uint64_t, QVariant> values;
    QHash<uint64_t, QVariantList> valid;
    // Maps each token to its block, so the size of an inner hash is the number of live
    // registrations for that property.
    QHash<uint64_t, QHash<QString, ValueObserver>> observers;
    // Only the balance of registrations and removals is kept. The blocks are dropped, so this
    // camera never announces a change of its settable values.
    QHash<uint64_t, int> settableObservers;
    // When set, the next writes leave the stored values alone and complete with this error; when
    // empty, they succeed.
    std::optional<platform::Error> refuse;

    bool shouldMirrorNonVideoExposureProperties() const override { return mirror; }
    // The list is fixed and does not limit what can be asked for: other tests request zoom, video
    // format and even Id{40} from the same camera.
    QList<TWLPropertyIdentifier> knownProperties() const override { return {Id::ISOSpeed, Id::VideoISOSpeed}; }
    QVariant valueForProperty(Id id) const override { return values.value(rawValue(id)); }
    QString localizedDisplayValueForProperty(Id id) const override { return values.value(rawValue(id)).toString(); }
    // The "ISO " prefix marks text that came from the camera and not from a value object. A raw
    // 400 shows as "ISO 400", whereas an exposure object for 400 shows as "400". A variant holding
    // an object pointer has no string form, which leaves just "ISO ".
    QString localizedDisplayValueForValue(const QVariant& v, Id) const override { return "ISO " + v.toString(); }
    QVariantList validSettableValuesForProperty(Id id) const override { return valid.value(rawValue(id)); }
    std::shared_ptr<TWLPropertyProxy> proxyForProperty(Id) override { return nullptr; }
    QString localizedDisplayNameForProperty(Id id) const override { return QStringLiteral("name %1").arg(rawValue(id)); }
    void setValue(const QVariant& v, Id id, TWLErrorCompletion done) override { setValue(v, id, done, nullptr); }
    // The queue argument is ignored: the completion is always posted to the main queue, so it
    // cannot run before this call returns.
    void setValue(const QVariant& v, Id id, TWLErrorCompletion done, const platform::DispatchQueuePtr&) override {
        // The new value is stored at once but no observer hears of it; a test calls announce()
        // when the camera should report it.
        if (!refuse) values[rawValue(id)] = v;
        // Copied so that the completion reports the refusal as it stood at the time of the call,
        // even if the field changes before the block runs.
        const auto error = refuse;
        platform::DispatchQueue::main()->async([done, error] { done(error); });
    }
    QString observeChangesToProperty(Id id, ValueObserver block) override {
        // Both kinds of observer draw on one counter, so a token is unique across the whole
        // camera.
        const QString token = QString::number(++tokens_);
        observers[rawValue(id)].insert(token, std::move(block));
        return token;
    }
    void removePropertyObserverForProperty(Id id, const QString& token) override { observers[rawValue(id)].remove(token); }
    QString observeValidSettableValuesForProperty(Id id, SettableValuesObserver) override {
        ++settableObservers[rawValue(id)];
        return QString::number(++tokens_);
    }
    void removeSettableValuesObserverForProperty(Id id, const QString&) override { --settableObservers[rawValue(id)]; }

    // Tells the camera's value observers of the property, as a camera does after a change.
    void announce(Id id) {
        // Iterates over a copy, so a block may add or remove observers without disturbing the
        // loop.
        const auto blocks = observers.value(rawValue(id));
        for (const auto& block : blocks) block(id, values.value(rawValue(id)), QString());
    }

private:
    int tokens_ = 0;
};

// The video-format and zoom values a camera hands out as raw values.
class Format : public TWLVideoFormatPropertyValue {
public:
    Format(int64_t rate, QSize size, int64_t compression) : rate_(rate), size_(size), compression_(compression) {}
    int64_t commonValue() const override { return NoCommonValue; }
    // Compression is left out of the text, so two formats can look the same and still be unequal.
    QString localizedDisplayValue() const override { return QStringLiteral("%1p %2").arg(size_.height()).arg(rate_); }
    QString stringValue() const override { return localizedDisplayValue(); }
    QVariant opaqueValue() const override { return {}; }
    bool isEqual(const TWLPropertyValue& other) const override {
        // The cast gives null for another value class, which makes the comparison false instead of
        // failing.
        const auto* f = dynamic_cast<const Format*>(&other);
        return f && f->rate_ == rate_ && f->size_ == size_ && f->compression_ == compression_;
    }
    int64_t frameRate() const override { return rate_; }
    QSize frameSize() const override { return size_; }
    int64_t compressionLevel() const override { return compression_; }

private:
    int64_t rate_;
    QSize size_;
    int64_t compression_;
};

// Has no common value and, unlike Format, leaves isEqual() to its base class, so the tests compare
// zoom values through their getters and text.
class Zoom : public TWLLiveViewZoomLevelPropertyValue {
public:
    explicit Zoom(double factor) : factor_(factor) {}
    int64_t commonValue() const override { return NoCommonValue; }
    QString localizedDisplayValue() const override { return QStringLiteral("%1x").arg(factor_); }
    QString stringValue() const override { return localizedDisplayValue(); }
    QVariant opaqueValue() const override { return {}; }
    // A factor of exactly 1 counts as not zoomed in.
    bool isZoomedIn() const override { return factor_ > 1; }
    double zoomFactor() const override { return factor_; }

private:
    double factor_;
};

// A QVariant remembers the static type it was given. Taking the interface pointer as the parameter
// converts a concrete pointer first, so the variant holds the interface type that a reader asks
// for; storing a pointer to Format directly would give a different metatype and the lookup would
// come back null. The overloads below do the same for their interfaces.
QVariant raw(std::shared_ptr<TWLUniversalExposurePropertyValue> v) {
    return QVariant::fromValue(std::move(v));
}
QVariant raw(std::shared_ptr<TWLVideoFormatPropertyValue> v) {
    return QVariant::fromValue(std::move(v));
}
QVariant raw(std::shared_ptr<TWLLiveViewZoomLevelPropertyValue> v) {
    return QVariant::fromValue(std::move(v));
}
QVariant iso(double value) {
    return raw(Exvara::TWLISOValue::initWithNumericISOValue(value));
}
// Counts sixths of a stop: ev(6) is one full stop up, ev(-6) displays as "-1" and ev(2) as "+1/3".
QVariant ev(int64_t sixths) {
    return raw(Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(Exvara::TWLExposureStops::fromSixths(sixths)));
}

enum class Kind { Plain, Exposure, VideoFormat, Zoom };

// Tells the kind by which interface the object implements. A null pointer also comes out as Plain,
// so callers must check for null first.
Kind propertyKind(const TWLCameraPropertyPtr& p) {
    if (std::dynamic_pointer_cast<TWLExposureProperty>(p)) return Kind::Exposure;
    if (std::dynamic_pointer_cast<TWLVideoFormatProperty>(p)) return Kind::VideoFormat;
    if (std::dynamic_pointer_cast<TWLLiveViewZoomLevelProperty>(p)) return Kind::Zoom;
    return Kind::Plain;
}

// Kept apart from propertyKind() because the two can differ: an exposure property may hold a plain
// value.
Kind valueKind(const TWLPropertyValuePtr& v) {
    if (std::dynamic_pointer_cast<TWLExposurePropertyValue>(v)) return Kind::Exposure;
    if (std::dynamic_pointer_cast<TWLVideoFormatPropertyValue>(v)) return Kind::VideoFormat;
    if (std::dynamic_pointer_cast<TWLLiveViewZoomLevelPropertyValue>(v)) return Kind::Zoom;
    return Kind::Plain;
}

}  // namespace

// The same raw number translates differently for each identifier, and -1 is the result for input
// with no translation, such as the string "auto" or white balance 1. ShotsAvailable passes its
// number through, so -5 stays -5, and ReadyForCapture turns true into 1.
TEST(LegacyProperties, CommonValueTable) {
    struct Case {
        Id id;
        QVariant raw;
        int64_t common;
    };
    const Case cases[] = {
        {Id::ImageDestination, 9, 503}, {Id::ImageDestination, 8, 502}, {Id::ImageDestination, 1, 501},
        {Id::ImageDestination, 0, -1},  {Id::WhiteBalance, 1, -1},      {Id::WhiteBalance, 21, 107},
        {Id::DriveMode, 115, 404},      {Id::DriveMode, 3, 400},        {Id::BatteryLevel, 4, 204},
        {Id::AutoExposureMode, 23, 56}, {Id::ShotsAvailable, -5, -5},   {Id::ReadyForCapture, true, 1},
        {Id::FocusMode, 1, -1},         {Id::WhiteBalance, "auto", -1}, {Id::ISOSpeed, 100, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LegacyPropertyValueWrapper::commonValueFor(c.id, c.raw), c.common)
            << rawValue(c.id) << " " << c.raw.toString().toStdString();
}

TEST(LegacyProperties, MirroredVideoExposureMovesBackAndReRegisters) {
    auto camera = std::make_shared<LegacyCamera>();
    // The two identifiers hold different numbers, so the value read shows which one the property
    // is using.
    camera->values[rawValue(Id::ISOSpeed)] = 400;
    camera->values[rawValue(Id::VideoISOSpeed)] = 1600;
    camera->valid[rawValue(Id::ISOSpeed)] = {100, 200, 400};
    LegacyPropertyAPIWrapper wrapper(camera, camera);
    EXPECT_EQ(wrapper.knownPropertyIdentifiers().size(), 2);
    const auto video = std::dynamic_pointer_cast<LegacyPropertyWrapper>(wrapper.propertyWithIdentifier(Id::VideoISOSpeed));
    // Asking again returns the same object, so observers added to it stay valid, and the camera
    // sees only one registration, as checked below.
    EXPECT_EQ(wrapper.propertyWithIdentifier(Id::VideoISOSpeed), video);
    EXPECT_EQ(video->underlyingIdentifier(), Id::ISOSpeed);
    EXPECT_EQ(video->currentValue()->opaqueValue().toInt(), 400);
    EXPECT_EQ(video->currentValue()->localizedDisplayValue(), "ISO 400");
    EXPECT_EQ(video->validSettableValues().size(), 3);
    EXPECT_EQ(camera->observers[rawValue(Id::ISOSpeed)].size(), 1);

    QList<TWLPropertyChangeType> heard;
    const auto token = video->addObserver([&](TWLCameraProperty&, TWLPropertyChangeType c) { heard << c; });
    camera->mirror = false;
    // The existing property object moves over: it drops its registration under ISOSpeed, registers
    // under VideoISOSpeed and rereads its value, now 1600. No valid values are stored there, so
    // that list becomes empty.
    wrapper.propertyProviderDidChangeExposurePropertyMirroringState();
    EXPECT_EQ(video->underlyingIdentifier(), Id::VideoISOSpeed);
    EXPECT_EQ(video->currentValue()->opaqueValue().toInt(), 1600);
    EXPECT_TRUE(video->validSettableValues().isEmpty());
    EXPECT_EQ(camera->observers[rawValue(Id::ISOSpeed)].size(), 0);
    EXPECT_EQ(camera->observers[rawValue(Id::VideoISOSpeed)].size(), 1);
    EXPECT_EQ(camera->settableObservers[rawValue(Id::VideoISOSpeed)], 1);
    // The exact list fixes both the order, value before settable values, and that each is told
    // once.
    EXPECT_EQ(heard, (QList<TWLPropertyChangeType>{TWLPropertyChangeType::Value, TWLPropertyChangeType::ValidSettableValues}));
    EXPECT_EQ(video->localizedDisplayName(), "name 29");

    // The camera's own observation reaches the property.
    camera->values[rawValue(Id::VideoISOSpeed)] = 3200;
    for (const auto& block : camera->observers[rawValue(Id::VideoISOSpeed)]) block(Id::VideoISOSpeed, 3200, "t");
    EXPECT_EQ(video->currentValue()->opaqueValue().toInt(), 3200);
    token->invalidate();
    for (const auto& block : camera->observers[rawValue(Id::VideoISOSpeed)]) block(Id::VideoISOSpeed, 3200, "t");
    // Two notices from the mirroring change and one from the first run of the blocks make 3; the
    // run after invalidate() adds none.
    EXPECT_EQ(heard.size(), 3);
}

TEST(LegacyProperties, RefusedSetClearsThePendingValue) {
    auto camera = std::make_shared<LegacyCamera>();
    camera->values[rawValue(Id::ISOSpeed)] = 400;
    camera->valid[rawValue(Id::ISOSpeed)] = {100, 400};
    camera->refuse = TWLError::errorWithTWLErrorCode(TWLErrorCode::DeviceBusy);
    LegacyPropertyAPIWrapper wrapper(camera, camera);
    const auto iso = wrapper.propertyWithIdentifier(Id::ISOSpeed);
    int pendingChanges = 0;
    const auto token = iso->addObserver([&](TWLCameraProperty&, TWLPropertyChangeType c) {
        if (c == TWLPropertyChangeType::PendingValue) ++pendingChanges;
    });
    std::optional<platform::Error> result;
    bool done = false;
    // The completion comes through the main queue, so the pending value can be seen right after
    // this call and is gone once the loop has run.
    iso->setValue(iso->validSettableValues().first(), [&](const auto& error) {
        result = error;
        done = true;
    });
    EXPECT_TRUE(iso->pendingValue());
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    EXPECT_FALSE(iso->pendingValue());
    // One change when the pending value is set and one when the refusal clears it.
    EXPECT_EQ(pendingChanges, 2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, rawValue(TWLErrorCode::DeviceBusy));
    // Only ISOSpeed was requested from this wrapper, and the camera lists just the two ISO
    // identifiers, so the category of the recording format has nothing to show.
    EXPECT_TRUE(wrapper.populatedPropertiesInCategory(categoryForPropertyIdentifier(Id::VideoRecordingFormat)).isEmpty());
}

// The identifier alone decides the property's class; the value's class also depends on what the
// raw value holds. ISOSpeed with a plain 400 is thus an exposure property with a plain value, and
// so is one with a null exposure pointer. A format under the zoom identifier likewise becomes a
// plain value, and an identifier without a special class stays plain even with an ISO object.
TEST(LegacyProperties, PropertyAndValueKindsFollowIdentifierAndRawValue) {
    const auto format = raw(std::make_shared<Format>(30, QSize(1920, 1080), 2));
    const auto zoom = raw(std::make_shared<Zoom>(5));
    const auto iso400 = iso(400);
    struct Case {
        Id id;
        Id heldAt;  // where the camera keeps the raw value
        QVariant raw;
        Kind property, value;
        QString display;
    };
    const Case cases[] = {
        {Id::ISOSpeed, Id::ISOSpeed, iso400, Kind::Exposure, Kind::Exposure, "400"},
        {Id::VideoISOSpeed, Id::ISOSpeed, iso400, Kind::Exposure, Kind::Exposure, "400"},
        {Id::VideoExposureCompensation, Id::ExposureCompensation, ev(-6), Kind::Exposure, Kind::Exposure, "-1"},
        {Id::LightMeterReading, Id::LightMeterReading, ev(2), Kind::Exposure, Kind::Exposure, "+1/3"},
        {Id::ISOSpeed, Id::ISOSpeed, 400, Kind::Exposure, Kind::Plain, "ISO 400"},
        {Id::ISOSpeed, Id::ISOSpeed, raw(std::shared_ptr<TWLUniversalExposurePropertyValue>()), Kind::Exposure, Kind::Plain, "ISO "},
        {Id::VideoRecordingFormat, Id::VideoRecordingFormat, format, Kind::VideoFormat, Kind::VideoFormat, "1080p 30"},
        {Id::VideoRecordingFormat, Id::VideoRecordingFormat, iso400, Kind::VideoFormat, Kind::Plain, "ISO "},
        {Id::LiveViewZoomLevel, Id::LiveViewZoomLevel, zoom, Kind::Zoom, Kind::Zoom, "5x"},
        {Id::LiveViewZoomLevel, Id::LiveViewZoomLevel, format, Kind::Zoom, Kind::Plain, "ISO "},
        {Id::WhiteBalance, Id::WhiteBalance, iso400, Kind::Plain, Kind::Plain, "ISO "},
        {Id{40}, Id{40}, iso400, Kind::Plain, Kind::Plain, "ISO "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << rawValue(c.id) << " " << c.raw.metaType().name());
        // A new camera for each case, with mirroring on by default, which is why the video cases
        // keep their raw value under the stills identifier.
        auto camera = std::make_shared<LegacyCamera>();
        camera->values[rawValue(c.heldAt)] = c.raw;
        LegacyPropertyAPIWrapper wrapper(camera, camera);
        const auto property = wrapper.propertyWithIdentifier(c.id);
        // Guards the dereferences below, and a null value would otherwise count as Plain.
        ASSERT_TRUE(property->currentValue());
        EXPECT_EQ(propertyKind(property), c.property);
        EXPECT_EQ(valueKind(property->currentValue()), c.value);
        EXPECT_EQ(property->currentValue()->localizedDisplayValue(), c.display);
        // The raw value must come back with its own type, not turned into a string or number on
        // the way.
        EXPECT_EQ(property->currentValue()->opaqueValue().metaType(), c.raw.metaType());
        // Mirroring changes where the value is read, not the identity: the property still answers
        // with the identifier it was asked for.
        EXPECT_EQ(property->identifier(), c.id);
    }
}

TEST(LegacyProperties, ExposurePropertyChoosesAndSetsByExposureValue) {
    auto camera = std::make_shared<LegacyCamera>();
    // Set before the wrapper is built, so that the video property reads the compensation values
    // stored under its own identifier.
    camera->mirror = false;
    camera->values[rawValue(Id::ISOSpeed)] = iso(400);
    // The plain 800 stands last, so the positions of the three exposure objects are the same in
    // the full list and in the filtered one.
    camera->valid[rawValue(Id::ISOSpeed)] = {raw(Exvara::TWLISOValue::automaticISO()), iso(100), iso(400), 800};
    camera->values[rawValue(Id::VideoExposureCompensation)] = ev(6);
    camera->valid[rawValue(Id::VideoExposureCompensation)] = {ev(-6), ev(0), ev(6)};
    LegacyPropertyAPIWrapper wrapper(camera, camera);
    const auto isoProperty = std::dynamic_pointer_cast<TWLExposureProperty>(wrapper.propertyWithIdentifier(Id::ISOSpeed));
    ASSERT_TRUE(isoProperty);

    // A number among the valid values is no exposure value.
    ASSERT_EQ(isoProperty->validSettableExposureValues().size(), 3);
    EXPECT_TRUE(isoProperty->validAutomaticValue()->exposureValue()->isEqual(*Exvara::TWLISOValue::automaticISO()));
    // Compares pointers: the lookup takes a fresh ISO 100 object, matches it by equality and
    // returns the element already in the list. ISO 3200 is not in the list and gives null.
    EXPECT_EQ(isoProperty->validValueMatchingExposureValue(Exvara::TWLISOValue::initWithNumericISOValue(100)),
              isoProperty->validSettableExposureValues().at(1));
    EXPECT_FALSE(isoProperty->validValueMatchingExposureValue(Exvara::TWLISOValue::initWithNumericISOValue(3200)));
    EXPECT_TRUE(isoProperty->currentExposureValue()->exposureValue()->isEqual(*Exvara::TWLISOValue::initWithNumericISOValue(400)));
    // Equal objects are equal values; no common value never matches.
    EXPECT_TRUE(isoProperty->currentValue()->isEqual(*isoProperty->validSettableValues().at(2)));
    EXPECT_FALSE(isoProperty->currentValue()->isEqual(*isoProperty->validSettableValues().at(1)));
    EXPECT_FALSE(isoProperty->validValueMatchingCommonValue(TWLPropertyValue::NoCommonValue));

    const auto video = std::dynamic_pointer_cast<TWLExposureProperty>(wrapper.propertyWithIdentifier(Id::VideoExposureCompensation));
    ASSERT_TRUE(video);
    EXPECT_TRUE(video->validZeroValue()->exposureValue()->isEqual(*Exvara::TWLExposureCompensationValue::zeroEV()));
    // The lookups for special values search the valid list, and this one holds only -1, 0 and +1,
    // so there is no automatic entry.
    EXPECT_FALSE(video->validAutomaticValue());

    // The object goes to the camera as it came; a fresh equal object reported back ends the pending value.
    bool done = false;
    isoProperty->setValue(isoProperty->validSettableValues().at(1), [&](const auto&) { done = true; });
    EXPECT_TRUE(isoProperty->pendingValue());
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    // The conversion gives null if the camera was handed another type, which the assertion below
    // catches before the dereference.
    const auto sent = camera->values.value(rawValue(Id::ISOSpeed)).value<std::shared_ptr<TWLUniversalExposurePropertyValue>>();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->isEqual(*Exvara::TWLISOValue::initWithNumericISOValue(100)));
    camera->values[rawValue(Id::ISOSpeed)] = iso(100);
    // Replacing the stored value is not enough; the property learns of it only through its
    // observer.
    camera->announce(Id::ISOSpeed);
    EXPECT_FALSE(isoProperty->pendingValue());
    EXPECT_EQ(isoProperty->currentValue()->localizedDisplayValue(), "100");
}

TEST(LegacyProperties, VideoFormatAndZoomForwardTheirValues) {
    auto camera = std::make_shared<LegacyCamera>();
    const auto uhd = std::make_shared<Format>(25, QSize(3840, 2160), 1);
    camera->values[rawValue(Id::VideoRecordingFormat)] = raw(uhd);
    // The second entry equals the current format but is a separate object, so a match with it
    // shows comparison by content. The trailing 7 is no format and is left out, which leaves two
    // of three entries.
    camera->valid[rawValue(Id::VideoRecordingFormat)] = {raw(std::make_shared<Format>(50, QSize(1920, 1080), 3)),
                                                         raw(std::make_shared<Format>(25, QSize(3840, 2160), 1)), 7};
    camera->values[rawValue(Id::LiveViewZoomLevel)] = raw(std::make_shared<Zoom>(1));
    camera->valid[rawValue(Id::LiveViewZoomLevel)] = {raw(std::make_shared<Zoom>(1)), raw(std::make_shared<Zoom>(10))};
    LegacyPropertyAPIWrapper wrapper(camera, camera);

    const auto formats = std::dynamic_pointer_cast<TWLVideoFormatProperty>(wrapper.propertyWithIdentifier(Id::VideoRecordingFormat));
    ASSERT_TRUE(formats);
    const auto current = formats->currentVideoFormatValue();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->frameRate(), 25);
    EXPECT_EQ(current->frameSize(), QSize(3840, 2160));
    EXPECT_EQ(current->compressionLevel(), 1);
    EXPECT_EQ(current->stringValue(), "2160p 25");
    const auto valid = formats->validSettableVideoFormatValues();
    ASSERT_EQ(valid.size(), 2);
    EXPECT_EQ(valid.at(0)->frameRate(), 50);
    // Rate, size and compression all agree (25, 3840x2160, 1), whereas the first entry differs in
    // each.
    EXPECT_TRUE(current->isEqual(*valid.at(1)));
    EXPECT_FALSE(current->isEqual(*valid.at(0)));

    const auto zoom = std::dynamic_pointer_cast<TWLLiveViewZoomLevelProperty>(wrapper.propertyWithIdentifier(Id::LiveViewZoomLevel));
    ASSERT_TRUE(zoom);
    EXPECT_FALSE(zoom->currentLiveViewZoomLevelValue()->isZoomedIn());
    const auto levels = zoom->validSettableLiveViewZoomLevelValues();
    ASSERT_EQ(levels.size(), 2);
    EXPECT_TRUE(levels.at(1)->isZoomedIn());
    EXPECT_DOUBLE_EQ(levels.at(1)->zoomFactor(), 10);
    // Zoom defines no description() of its own; the result agrees with its display text for a
    // factor of 10.
    EXPECT_EQ(levels.at(1)->description(), "10x");
}
