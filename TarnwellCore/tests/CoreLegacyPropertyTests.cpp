// Property objects over the older per-identifier property calls.

#include "TestCamera.h"

#include "TarnwellCore/Core/LegacyPropertyAPIWrapper.h"
#include "TarnwellCore/Core/LegacyPropertyValueWrapper.h"
#include "TarnwellCore/Core/TWLError.h"
#include "testsupport/MainLoop.h"

#include <gtest/gtest.h>

#include <QHash>

using namespace TarnwellCore;
using Id = TWLPropertyIdentifier;

namespace {

// A camera with the older calls: values per raw identifier, observers counted.
class LegacyCamera : public testcam::StateCamera, public TWLCameraLegacyPropertyAPI {
public:
    bool mirror = true;
    QHash<uint64_t, QVariant> values;
    QHash<uint64_t, QVariantList> valid;
    QHash<uint64_t, QHash<QString, ValueObserver>> observers;
    QHash<uint64_t, int> settableObservers;
    std::optional<platform::Error> refuse;

    bool shouldMirrorNonVideoExposureProperties() const override { return mirror; }
    QList<TWLPropertyIdentifier> knownProperties() const override { return {Id::ISOSpeed, Id::VideoISOSpeed}; }
    QVariant valueForProperty(Id id) const override { return values.value(rawValue(id)); }
    QString localizedDisplayValueForProperty(Id id) const override { return values.value(rawValue(id)).toString(); }
    QString localizedDisplayValueForValue(const QVariant& v, Id) const override { return "ISO " + v.toString(); }
    QVariantList validSettableValuesForProperty(Id id) const override { return valid.value(rawValue(id)); }
    std::shared_ptr<TWLPropertyProxy> proxyForProperty(Id) override { return nullptr; }
    QString localizedDisplayNameForProperty(Id id) const override { return QStringLiteral("name %1").arg(rawValue(id)); }
    void setValue(const QVariant& v, Id id, TWLErrorCompletion done) override { setValue(v, id, done, nullptr); }
    void setValue(const QVariant& v, Id id, TWLErrorCompletion done, const platform::DispatchQueuePtr&) override {
        if (!refuse) values[rawValue(id)] = v;
        const auto error = refuse;
        platform::DispatchQueue::main()->async([done, error] { done(error); });
    }
    QString observeChangesToProperty(Id id, ValueObserver block) override {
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

private:
    int tokens_ = 0;
};

}  // namespace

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
    camera->values[rawValue(Id::ISOSpeed)] = 400;
    camera->values[rawValue(Id::VideoISOSpeed)] = 1600;
    camera->valid[rawValue(Id::ISOSpeed)] = {100, 200, 400};
    LegacyPropertyAPIWrapper wrapper(camera, camera);
    EXPECT_EQ(wrapper.knownPropertyIdentifiers().size(), 2);
    const auto video = std::static_pointer_cast<LegacyPropertyWrapper>(wrapper.propertyWithIdentifier(Id::VideoISOSpeed));
    EXPECT_EQ(wrapper.propertyWithIdentifier(Id::VideoISOSpeed), video);
    EXPECT_EQ(video->underlyingIdentifier(), Id::ISOSpeed);
    EXPECT_EQ(video->currentValue()->opaqueValue().toInt(), 400);
    EXPECT_EQ(video->currentValue()->localizedDisplayValue(), "ISO 400");
    EXPECT_EQ(video->validSettableValues().size(), 3);
    EXPECT_EQ(camera->observers[rawValue(Id::ISOSpeed)].size(), 1);

    QList<TWLPropertyChangeType> heard;
    const auto token = video->addObserver([&](TWLCameraProperty&, TWLPropertyChangeType c) { heard << c; });
    camera->mirror = false;
    wrapper.propertyProviderDidChangeExposurePropertyMirroringState();
    EXPECT_EQ(video->underlyingIdentifier(), Id::VideoISOSpeed);
    EXPECT_EQ(video->currentValue()->opaqueValue().toInt(), 1600);
    EXPECT_TRUE(video->validSettableValues().isEmpty());
    EXPECT_EQ(camera->observers[rawValue(Id::ISOSpeed)].size(), 0);
    EXPECT_EQ(camera->observers[rawValue(Id::VideoISOSpeed)].size(), 1);
    EXPECT_EQ(camera->settableObservers[rawValue(Id::VideoISOSpeed)], 1);
    EXPECT_EQ(heard, (QList<TWLPropertyChangeType>{TWLPropertyChangeType::Value, TWLPropertyChangeType::ValidSettableValues}));
    EXPECT_EQ(video->localizedDisplayName(), "name 29");

    // The camera's own observation reaches the property.
    camera->values[rawValue(Id::VideoISOSpeed)] = 3200;
    for (const auto& block : camera->observers[rawValue(Id::VideoISOSpeed)]) block(Id::VideoISOSpeed, 3200, "t");
    EXPECT_EQ(video->currentValue()->opaqueValue().toInt(), 3200);
    token->invalidate();
    for (const auto& block : camera->observers[rawValue(Id::VideoISOSpeed)]) block(Id::VideoISOSpeed, 3200, "t");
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
    iso->setValue(iso->validSettableValues().first(), [&](const auto& error) {
        result = error;
        done = true;
    });
    EXPECT_TRUE(iso->pendingValue());
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    EXPECT_FALSE(iso->pendingValue());
    EXPECT_EQ(pendingChanges, 2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, rawValue(TWLErrorCode::DeviceBusy));
    EXPECT_TRUE(wrapper.populatedPropertiesInCategory(categoryForPropertyIdentifier(Id::VideoRecordingFormat)).isEmpty());
}
