#include "guest/GuestExperienceActionsViewController.h"

#include "app/LocalizedStrings.h"
#include "app/RootViewController.h"
#include "app/StyleHelpers.h"
#include "guest/CardContainerViewController.h"
#include "guest/GuestExperienceTakeMoreCardViewController.h"
#include "guest/GuestPlaceholderCard.h"
#include "guest/GuestViewHelpers.h"
#include "guestsession/GuestSession.h"
#include "guestsession/GuestSessionProducer.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/WLog.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"

namespace tolva {

namespace {
double cardHeight() { return platform::ui::ScreenMetrics::isPad() ? 445.0 : 260.0; }
}  // namespace

GuestExperienceActionsViewController::GuestExperienceActionsViewController(WeakActionsRoot root,
                                                                           std::shared_ptr<GuestSession> guestSession,
                                                                           ActionsVCInput actionsInput)
    : guestRootVC(root),
      session(std::move(guestSession)),
      guestMediaProducer(GuestSessionProducer::make(session)),
      input(actionsInput) {
    WLog(QStringLiteral("GuestExperienceActionsVC: init"));
}

GuestExperienceActionsViewController::~GuestExperienceActionsViewController() {
    WLog(QStringLiteral("GuestExperienceActionsVC: DEINIT"));
}

CardContainerViewController* GuestExperienceActionsViewController::bottomCardContainer() {
    if (!container_)
        container_ = new CardContainerViewController(this, CardContainerViewController::CardStyle::bottom(cardHeight()),
                                                     nullptr, true, true);
    return container_;
}

bool GuestExperienceActionsViewController::hasActions() const {
    if (!input.canShowActions) return false;
    const bool offered = !guestMediaProducer->availableGuestActions().isEmpty();
    if (session && session->showTakeMore) return offered;
    return offered || guestMediaProducer->canPrint();
}

void GuestExperienceActionsViewController::showActionsCard() {
    if (!hasActions()) {
        if (auto* root = guestRootVC.get()) root->actionsScreenDone(false);
        return;
    }
    const WeakActionsRoot root = guestRootVC;
    auto* card = new GuestPlaceholderCard(localizedString(QStringLiteral("Share")),
                                          QStringLiteral("GuestExperienceActionsCardViewController"),
                                          {{QStringLiteral("Done"), [root] {
                                                if (auto* r = root.get()) r->actionsScreenDone(false);
                                            }}});
    bottomCardContainer()->pushCard(card);
}

void GuestExperienceActionsViewController::reloadBackground(bool includeTakeMore) {
    lastReloadBackground = includeTakeMore;
    if (!previewView || !session || session->previews.isEmpty()) return;
    const QImage& image = session->previews.last().first;
    const QSize box = previewView->size().isEmpty() ? image.size() : previewView->size();
    previewView->setPixmap(QPixmap::fromImage(image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void GuestExperienceActionsViewController::viewDidLoad() {
    QWidget* v = view();
    v->setObjectName(QStringLiteral("guestActions"));
    v->setStyleSheet(QStringLiteral("#guestActions { background: transparent; }"));
    auto* preview = new QLabel(v);
    preview->setObjectName(QStringLiteral("actionsPreview"));
    preview->setAlignment(Qt::AlignCenter);
    previewView = preview;
    const auto wrappers = makeRightSideButtons(this, this);
    topRightButton = wrappers[0];
    bottomRightButton = wrappers[1];
    const bool pad = platform::ui::ScreenMetrics::isPad();
    auto* close = RoundShadowCloseButton::makeCloseButton(false, pad ? 60 : 40, v);
    platform::ui::performWithoutAnimation([close] { platform::ui::setAlpha(close, 0); });
    close->move(20, 20);
    closeButton = close;
}

void GuestExperienceActionsViewController::viewDidLayoutSubviews() {
    if (!previewView) return;
    const int margin = platform::ui::ScreenMetrics::isPad() ? 20 : 10;
    const QRect bounds = view()->rect();
    previewView->setGeometry(margin, margin, std::max(0, bounds.width() - 2 * margin),
                             std::max(0, bounds.height() - int(cardHeight()) - 2 * margin));
}

void GuestExperienceActionsViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (!input.exitGestureAlreadyLoaded) addLongPressToLeaveGuestUX(view());
    if (started_ || !Current::event()) return;
    started_ = true;
    spinner_ = addSpinnerView(view(), false, QColor(0, 0, 0, 102));
    QPointer<GuestExperienceActionsViewController> self(this);
    session->allMediaIsFinal({}, [self] {
        platform::DispatchQueue::main()->async([self] {
            if (self) self->afterMediaFinal();
        });
    });
}

void GuestExperienceActionsViewController::afterMediaFinal() {
    mediaFinal_ = true;
    if (spinner_) {
        spinner_->hide();
        spinner_->deleteLater();
    }
    if (session->showTakeMore) {
        bottomCardContainer()->pushCard(new GuestExperienceTakeMoreCardViewController(guestRootVC, this, guestMediaProducer));
        reloadBackground(true);
        return;
    }
    if (hasActions()) {
        showActionsCard();
        reloadBackground(true);
        return;
    }
    const RootViewController* root = RootViewController::shared();
    if (!input.reviewOnlyShown && (!root || root->appRole == AppRole::allInOne)) {
        reloadBackground(true);
        showDoneButton();
        return;
    }
    if (auto* host = guestRootVC.get()) host->actionsScreenDone(true);
}

void GuestExperienceActionsViewController::showDoneButton() {
    const bool pad = platform::ui::ScreenMetrics::isPad();
    auto* button = new RoundedButton(brandColor1(), std::nullopt, std::nullopt, pad ? 120.0 : 80.0, pad ? 60.0 : 40.0,
                                     pad ? 48.0 : 36.0, 18, false, true);
    button->setTitleColor(Qt::white);
    button->setText(localizedString(QStringLiteral("Done")));
    button->setAccessibleName(QStringLiteral("Done"));
    const WeakActionsRoot root = guestRootVC;
    button->onTouchUpInside = [root](UIClosureButton* tapped) {
        tapped->setEnabled(false);
        if (auto* host = root.get()) host->actionsScreenDone(false);
    };
    button->setParent(view());
    const QSize hint = button->sizeHint();
    const int bottom = pad ? 34 : 4;
    button->setGeometry((view()->width() - hint.width()) / 2, view()->height() - bottom - hint.height(), hint.width(),
                        hint.height());
    button->show();
    button->setAlpha(1);
}

}  // namespace tolva
