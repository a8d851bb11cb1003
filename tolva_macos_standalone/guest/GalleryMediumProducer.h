#pragma once
// What a medium of the event gallery answers alike, whether picked in the
// gallery or on the sharing station's page: its event and type, the print
// count and the guest's completed actions, printable when a still image
// (a single photo only where the device prints originals), and always final.

#include "model/Event.h"
#include "printing/GuestMediaProducer.h"
#include "session/Current.h"
#include "support/MimeType.h"

#include <algorithm>

namespace tolva {

class GalleryMediumProducer : public GuestMediaProducer {
public:
    GalleryMediumProducer(Event event, MimeType mimeType, bool isCollage, std::optional<QString> sessionUrl)
        : event(std::move(event)), mimeType(mimeType), collage_(isCollage), sessionUrl_(std::move(sessionUrl)) {}

    const Event event;
    const MimeType mimeType;
    bool isCollage() const { return collage_; }

    std::optional<QString> sessionUrl() const override { return sessionUrl_; }
    qint64 printCount() const override { return printCount_; }
    void setPrintCount(qint64 count) override { printCount_ = count; }
    bool hasCompletedPrint() const override {
        return std::ranges::any_of(completedActions_,
                                   [](const GuestActionCompleted& a) { return a.kind == GuestActionCompleted::Kind::print; });
    }
    void addCompletedPrint() override { completedActions_.push_back(GuestActionCompleted::of(GuestActionCompleted::Kind::print)); }
    bool mediaIsPrintable() const override {
        if (!imageMimeTypes.contains(mimeType)) return false;
        if (collage_) return true;
        const std::optional<DeviceSettings> settings = Current::deviceSettings();
        return settings && settings->canPrintOriginals;
    }
    bool printingItemIsACollage() const override { return collage_; }
    // A gallery medium is final already.
    void allMediaIsFinal(std::function<void()> sessionUrlReady, std::function<void()> completion) override {
        if (sessionUrlReady) sessionUrlReady();
        if (completion) completion();
    }
    std::vector<GuestActionCompleted> completedActions() const override { return completedActions_; }
    void appendCompletedAction(const GuestActionCompleted& action) override { completedActions_.push_back(action); }
    std::optional<QString> galleryId() const override { return event.galleryId; }

protected:
    const bool collage_;
    std::optional<QString> sessionUrl_;
    qint64 printCount_ = 0;
    std::vector<GuestActionCompleted> completedActions_;
};

}  // namespace tolva
