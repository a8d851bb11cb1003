// The actions card's QR button after it is built: the press before the
// session has its address, the upload's progress in the button, the QR code
// once the address is known, and the QR screen.

#include "guest/GuestExperienceActionsCardViewController.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "guest/GuestExperienceQRCodeModal.h"
#include "guestsession/BrismereUploadV2.h"
#include "guestsession/GuestSession.h"
#include "model/Gallery.h"
#include "platform/cloud/StorageTask.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "printing/GuestMediaProducer.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/RoundIconView.h"

#include <QHBoxLayout>
#include <QProgressBar>

namespace tolva {

std::optional<QImage> actionsCardQRImage(const std::optional<QString>& sessionUrl);

namespace {

constexpr int progressBarTag = 9;
// Caps the bar at 80 percent, so even a finished upload does not look complete before the QR code
// replaces the bar.
constexpr double maxShownProgress = 0.8;

// Shows the frames one after another every `interval` seconds while the
// label exists and still shows them.
void animateFrames(QPointer<QLabel> label, std::shared_ptr<std::vector<QPixmap>> frames, size_t index, double interval) {
    // Each step checks again, so clearing the property or deleting the label ends the chain, with
    // at most one delayed call left to run.
    if (!label || frames->empty() || !label->property("loadingAnimation").toBool()) return;
    label->setPixmap(frames->at(index % frames->size()));
    platform::DispatchQueue::main()->asyncAfter(interval, [label, frames, index, interval] {
        animateFrames(label, frames, index + 1, interval);
    });
}

// Gives -1 for a missing row or button, a row without a box layout, or a button not in it; callers
// treat all of these as nothing to replace.
int indexInRow(QWidget* row, QWidget* button) {
    auto* layout = row ? qobject_cast<QBoxLayout*>(row->layout()) : nullptr;
    return layout && button ? layout->indexOf(button) : -1;
}

}  // namespace

// With an address this opens the QR screen at once. Without one it turns the button into a waiting
// state and looks for an upload task to follow, now or when uploadTaskReady delivers one.
void GuestExperienceActionsCardViewController::qrCodePressed(const std::optional<QString>& sessionUrl) {
    if (sessionUrl) {
        if (presentedViewController()) {
            WLog(QStringLiteral("GuestExperienceActionsVC qrCodePressed: there's already something presented, no-op"));
            return;
        }
        std::optional<QString> passcode;
        if (const std::optional<QString> galleryId = guestMediaProducer->galleryId()) {
            // Only the cache is consulted; for a gallery not in it, the QR screen opens without a
            // passcode.
            const auto gallery = Gallery::cache().constFind(*galleryId);
            if (gallery != Gallery::cache().constEnd()) passcode = gallery->passcode;
        }
        present(new GuestExperienceQRCodeModal(*sessionUrl, passcode), true);
        return;
    }
    if (qrCodePressing) {
        WLog(QStringLiteral("GuestExperienceActionsVC: QR DEBOUNCE"));
        return;
    }
    // Held until the animation's completion, so repeated presses in between do not start further
    // frame chains or searches.
    qrCodePressing = true;
    QPointer<GuestExperienceActionsCardViewController> self(this);
    platform::ui::animate(
        0.4, 0, platform::ui::Curve::linear,
        [self] {
            if (!self || !self->qrCodeButton) return;
            auto* imageView = qobject_cast<QLabel*>(viewWithTag(self->qrCodeButton, 1));
            auto* title = qobject_cast<QLabel*>(viewWithTag(self->qrCodeButton, 2));
            // Leaving here also leaves autoOpenQRCode as it was, so a button without the tagged
            // image and title does not enter the waiting state.
            if (!imageView || !title) return;
            auto frames = std::make_shared<std::vector<QPixmap>>();
            for (int n = 1; n <= 18; ++n) {
                const QImage frame = assetImage(QStringLiteral("Load-Black-Artboard %1").arg(n));
                frames->push_back(QPixmap::fromImage(RoundIconView::tinted(frame, frame.size(), brandColor3())));
            }
            imageView->setProperty("loadingAnimation", true);
            // 18 frames in 0.9 seconds, which is 0.05 seconds each.
            animateFrames(imageView, frames, 0, 0.9 / 18);
            title->setText(localizedString(QStringLiteral("Please wait...")));
            // Marks that the guest is waiting: it lets uploadProgressed show its bar and makes
            // refreshQRCodeButton open the QR screen by itself.
            self->autoOpenQRCode = true;
        },
        [self] {
            if (!self) return;
            std::shared_ptr<platform::cloud::StorageTask> task;
            if (const std::shared_ptr<GuestSession> session = Current::guestSession()) {
                auto held = session->hold();
                // The list is copied under the session's hold and walked after its release, so the
                // hold is not kept during calls into the uploads.
                const std::vector<GuestSessionFile::Ptr> files = session->filesToUpload;
                held.unlock();
                for (const GuestSessionFile::Ptr& file : files) {
                    const auto upload = file ? std::dynamic_pointer_cast<BrismereUploadV2>(file->upload.lock()) : nullptr;
                    // The assignment is intended: the first file with a running task ends the
                    // search, and task is null if none has one.
                    if ((task = upload ? upload->uploadTask() : nullptr)) break;
                }
            }
            if (task) {
                self->registerObserverOnUploadTask(task);
            } else {
                QPointer<GuestExperienceActionsCardViewController> card = self;
                // The block is stored in the card itself, so it refers to the card weakly.
                self->qrContinueBlock = [card](std::shared_ptr<platform::cloud::StorageTask> t) {
                    if (card) card->registerObserverOnUploadTask(t);
                };
            }
            self->qrCodePressing = false;
        });
}

void GuestExperienceActionsCardViewController::uploadTaskReady(const platform::Notification& notification) {
    const auto task = notification.userInfo.value(QStringLiteral("uploadTask")).value<std::shared_ptr<platform::cloud::StorageTask>>();
    if (!task) return;
    // Taken out and cleared before the call, so it runs at most once even if another notification
    // follows. The explicit null is needed because a moved-from std::function has an unspecified
    // state.
    const auto block = std::move(qrContinueBlock);
    qrContinueBlock = nullptr;
    if (block) block(task);
}

void GuestExperienceActionsCardViewController::registerObserverOnUploadTask(
    const std::shared_ptr<platform::cloud::StorageTask>& task) {
    if (!task) return;
    // Only the first task is followed; tasks offered later are ignored while this observer is set.
    if (uploadTaskObserver) {
        WLog(QStringLiteral("GuestExperienceActionsCardVC registerObserverOnUploadTask(): observer already exists, no-op"));
        return;
    }
    WLog(QStringLiteral("GuestExperienceActionsCardVC: registerObserverOnUploadTask() for QR code / sessionUrl availability"));
    QPointer<GuestExperienceActionsCardViewController> self(this);
    const quint64 handle = task->observe(platform::cloud::StorageTask::Status::progress,
                                         [self](const platform::cloud::StorageTask::Snapshot& snapshot) {
                                             if (!self || !snapshot.progress) return;
                                             self->uploadProgressed(double(snapshot.progress->completedUnitCount()),
                                                                    double(snapshot.progress->totalUnitCount()));
                                         });
    uploadTaskObserver = UploadTaskObserver{task, handle};
}

void GuestExperienceActionsCardViewController::uploadProgressed(double completed, double total) {
    // Progress counts only while the guest waits. Once refreshQRCodeButton has cleared the flag, a
    // late report cannot put the bar back over the QR code.
    if (!autoOpenQRCode || !qrCodeButton || !stackview) return;
    if (indexInRow(stackview, qrCodeButton) < 0) return;
    // A task that reports no total shows an empty bar.
    const double fraction = std::min(total > 0 ? completed / total : 0.0, maxShownProgress);
    // The bar is built on the first report and found by its tag on later ones. 45 of 60 units sets
    // 750; 59 of 60 is capped and sets 800.
    if (auto* bar = qobject_cast<QProgressBar*>(viewWithTag(qrCodeButton, progressBarTag))) {
        bar->setValue(int(std::lround(fraction * 1000)));
        return;
    }
    const bool pad = platform::ui::ScreenMetrics::isPad();
    auto* bar = new QProgressBar;
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setValue(int(std::lround(fraction * 1000)));
    bar->setFixedHeight(pad ? 18 : 12);
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: white; border: none; border-radius: 6px; }"
                                      "QProgressBar::chunk { background: %1; border-radius: 6px; }")
                           .arg(brandColor3().name()));
    setViewTag(bar, progressBarTag);
    QPointer<GuestExperienceActionsCardViewController> self(this);
    QWidget* button = factory.makeCardButtonWithIconView(bar, false, true, localizedString(QStringLiteral("Uploading...")),
                                                         20, surfaceColors().grey248, brandColor3(), [self] {
                                                             // The address is read at the time of the press, so a
                                                             // press made after it became known opens the QR
                                                             // screen.
                                                             if (self) self->qrCodePressed(self->guestMediaProducer->sessionUrl());
                                                         });
    replaceQRCodeButton(button);
}

// Takes over the new button: it goes into the old one's place in the row, or is deleted when there
// is no such place.
void GuestExperienceActionsCardViewController::replaceQRCodeButton(QWidget* button) {
    auto* layout = stackview ? qobject_cast<QBoxLayout*>(stackview->layout()) : nullptr;
    const int index = indexInRow(stackview, qrCodeButton);
    if (!layout || index < 0) {
        delete button;
        return;
    }
    // Keeps the old button's size so the row does not shift; the fixed sizes serve when it has no
    // height yet.
    const int side = qrCodeButton->height() > 0 ? qrCodeButton->height() : (platform::ui::ScreenMetrics::isPad() ? 200 : 120);
    button->setFixedSize(side, side);
    if (QWidget* inner = viewWithTag(button, 3)) inner->setAccessibleName(QStringLiteral("QR Code"));
    QWidget* old = qrCodeButton;
    layout->removeWidget(old);
    old->hide();
    old->setParent(nullptr);
    // Deletion waits for the event loop, so code still running on the old button can finish.
    old->deleteLater();
    layout->insertWidget(index, button);
    button->show();
    // Must follow the swap: the next progress report or refresh finds the row position through
    // this pointer.
    qrCodeButton = button;
}

void GuestExperienceActionsCardViewController::refreshQRCodeButton() {
    QPointer<GuestExperienceActionsCardViewController> self(this);
    // The checks run inside the block because the card may be gone or in another state by the time
    // the main queue reaches it.
    platform::DispatchQueue::main()->async([self] {
        if (!self || !self->viewDidLoadCompleted || !self->state_ ||
            self->state_->kind != State::Kind::showingActions)
            return;
        if (indexInRow(self->stackview, self->qrCodeButton) < 0) return;
        const std::optional<QString> url = self->guestMediaProducer->sessionUrl();
        const std::optional<QImage> code = actionsCardQRImage(url);
        // Without a code the present button stays, whether it is waiting or showing progress.
        if (!code) return;
        QWidget* button = self->factory.makeCardButton(*code, true, localizedString(QStringLiteral("Scan QR code")), 20,
                                                       surfaceColors().grey248, brandColor3(), self->qrButtonAction());
        // Nobody is waiting, so the code only replaces the button and no screen opens.
        if (!self->autoOpenQRCode) {
            platform::ui::animate(0.8, [self, button] {
                if (self) self->replaceQRCodeButton(button);
            });
            return;
        }
        // Cleared first, so the QR screen opens by itself only once per wait and later progress is
        // ignored.
        self->autoOpenQRCode = false;
        self->replaceQRCodeButton(button);
        // Passes the address the code was drawn from instead of reading it again, so button and
        // screen agree.
        self->qrCodePressed(url);
    });
}

}  // namespace tolva
