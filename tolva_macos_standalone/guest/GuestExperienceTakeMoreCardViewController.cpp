/*
 * Fills the card with a one-line heading, a centred row of square card buttons and a done button.
 * setupViews builds all of it, on load and again when printing calls back, and layOut then places
 * the pieces by hand. Heading and button titles come from the current guest session's counts at
 * the moment they are set, so a later change shows only after a rebuild or updateLabel. The tap
 * handlers pass control on to GuestPrint, the root or the actions screen, and leave isPrinting
 * behind for cardAnimatingToBehind to read.
 */
#include "guest/GuestExperienceTakeMoreCardViewController.h"
#include "guest/GuestPrint.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "guest/GuestExperienceActionsViewController.h"
#include "guest/GuestScreenHelpers.h"
#include "guestsession/GuestSession.h"
#include "guestsession/TakeMoreData.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "printing/GuestMediaProducer.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/ButtonShadowWrapper.h"
#include "widgets/ContentCenteringScrollView.h"
#include "widgets/RoundedButton.h"

#include <QHBoxLayout>
#include <algorithm>

namespace tolva {

namespace {

bool pad() { return platform::ui::ScreenMetrics::isPad(); }
double rowSpacing() { return pad() ? 40 : 20; }
// Both the side of the square card buttons and the height of the scroll view that holds them, so
// the row fits exactly.
int rowHeight() { return pad() ? 200 : 120; }

bool hasPrint(const std::vector<GuestActionCompleted>& actions) {
    return std::any_of(actions.begin(), actions.end(), [](const GuestActionCompleted& a) { return a.kind == GuestActionCompleted::Kind::print; });
}

// Photos and videos of the guest so far, carried ones included.
std::pair<qint64, qint64> counts() {
    // Without data the pair is zero and zero, so callers need no check of their own.
    const std::optional<TakeMoreData> data = TakeMoreData::make(Current::guestSession());
    if (!data) return {0, 0};
    return {data->photoCount, data->videoCount};
}

// The factory returns an outer widget, and the button that takes the tap is found inside it by tag
// 3. Callers must accept null, which also results when the tagged view is of another type.
UIClosureButton* tappable(QWidget* cardButton) {
    return cardButton ? qobject_cast<UIClosureButton*>(viewWithTag(cardButton, 3)) : nullptr;
}

}  // namespace

GuestExperienceTakeMoreCardViewController::GuestExperienceTakeMoreCardViewController(
    WeakActionsRoot root, GuestExperienceActionsViewController* actions, std::shared_ptr<GuestMediaProducer> producer)
    : guestRootVC(root), guestActionsVC(actions), margin(pad() ? 80 : 40), guestMediaProducer(std::move(producer)) {
    WLog(QStringLiteral("GuestExperienceTakeMoreCardVC: init"));
}

GuestExperienceTakeMoreCardViewController::~GuestExperienceTakeMoreCardViewController() {
    WLog(QStringLiteral("GuestExperienceTakeMoreCardVC: DEINIT"));
}

void GuestExperienceTakeMoreCardViewController::viewDidLoad() {
    view()->setObjectName(QStringLiteral("takeMoreCard"));
    view()->setStyleSheet(QStringLiteral("#takeMoreCard { background: %1; }").arg(surfaceColors().white.name()));
    setupViews();
}

// Can run repeatedly, as it clears the view before building. Without an event it returns before
// touching anything, which leaves the child pointers as they were. The media producer is used
// unchecked, so it must not be null.
void GuestExperienceTakeMoreCardViewController::setupViews() {
    if (!Current::event()) return;
    QWidget* v = view();
    for (QWidget* old : v->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Unparenting takes the old widgets out of the view at once, while deleteLater keeps them
        // alive until control is back in the event loop. A rebuild that starts while one of them
        // is still handling its tap therefore doesn't destroy it under its own handler.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    if (GuestExperienceActionsViewController* actions = guestActionsVC) {
        actions->bottomRightButtonClosure = nullptr;
        for (QWidget* w : {actions->bottomRightButton.data(), actions->closeButton.data(), actions->topRightButton.data()})
            if (w) platform::ui::setAlpha(w, 0);
    }

    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(int(rowSpacing()));
    stackview = row;
    QPointer<GuestExperienceTakeMoreCardViewController> self(this);
    const QColor tint = brandColor3();
    const QColor background = surfaceColors().grey248;
    // Captures locals by reference, so it may be called only within setupViews. The title is
    // localized but the identifier is not: printButton and takeMoreButton search by that
    // identifier in whatever language the card is shown.
    auto addCardButton = [&](const QString& image, const QString& title, const QString& identifier,
                             std::function<void()> action) {
        QWidget* card = factory.makeCardButton(assetImage(image), false, title, 20, background, tint, std::move(action));
        card->setFixedSize(rowHeight(), rowHeight());
        if (UIClosureButton* button = tappable(card)) button->setAccessibleName(identifier);
        rowLayout->addWidget(card);
    };
    // Both conditions are read at build time. The rebuild after a print turns the title into
    // "Print again", while the identifier stays "Print".
    if (guestMediaProducer->canPrint()) {
        const QString title = guestMediaProducer->hasCompletedPrint() ? QStringLiteral("Print again") : QStringLiteral("Print");
        addCardButton(QStringLiteral("icon-print"), localizedString(title), QStringLiteral("Print"), [self] {
            if (self) self->printTapped();
        });
    }
    // The tapped button is looked up once the card button exists.
    auto takeMore = std::make_shared<QPointer<UIClosureButton>>();
    // The closure shares the holder rather than copying the still empty pointer, so it sees the
    // button stored after this call. The holder has only a QPointer, so button and closure don't
    // keep each other alive.
    addCardButton(QStringLiteral("icon-capture"), localizedString(QStringLiteral("Take more")), QStringLiteral("Take more"),
                  [self, takeMore] {
                      if (self) self->takeMoreTapped(*takeMore);
                  });
    *takeMore = tappable(rowLayout->itemAt(rowLayout->count() - 1)->widget());
    // Sizes the row from its fixed-size cards: on a pad two cards take 200 + 40 + 200 = 440
    // across, otherwise 120 + 20 + 120 = 260.
    row->adjustSize();

    auto* scroll = new ContentCenteringScrollView(v);
    scroll->horizontalInset = rowSpacing();
    scroll->setContentView(row);
    scrollview = scroll;
    // A child added to a parent that is already visible stays hidden until show(), which matters
    // when the card is rebuilt on screen.
    scroll->show();

    auto* heading = new QLabel(v);
    heading->setObjectName(QStringLiteral("takeMoreHeading"));
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(greyAndAlertColors().darkGrey.name()));
    heading->setFont(idiomFont(pad() ? 36 : 24, QFont::Normal));
    heading->setAlignment(Qt::AlignCenter);
    label = heading;
    heading->show();
    updateLabel();

    auto* done = new RoundedButton(brandColor3(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 18, 12, false,
                                   false);
    done->pulse = true;
    done->applyStyle(brandColor3(), std::nullopt, std::nullopt, false, pad() ? 80 : 60, 40, pad() ? 30 : 24);
    done->setTitleColor(Qt::white);
    done->onTouchUpInside = [self](UIClosureButton* tapped) {
        if (self) self->doneTapped(tapped);
    };
    done->setAccessibleName(QStringLiteral("Done-takemore"));
    done->setText(doneButtonTitle());
    doneButton_ = done;
    auto* wrapper = new ButtonShadowWrapper(done, v);
    doneWrapper_ = wrapper;
    wrapper->show();
    layOut();
}

void GuestExperienceTakeMoreCardViewController::viewDidLayoutSubviews() { layOut(); }

void GuestExperienceTakeMoreCardViewController::layOut() {
    // The pieces are checked one by one below because setupViews builds none of them without an
    // event.
    if (!isViewLoaded()) return;
    const QRect bounds = view()->rect();
    const QMargins safe = platform::ui::ScreenMetrics::safeAreaInsets();
    const int inset = pad() ? 80 : 20;
    int headingBottom = 30;
    if (label) {
        const int h = label->sizeHint().height();
        label->setGeometry(inset, 30, std::max(0, bounds.width() - 2 * inset), h);
        shrinkToFit(label, idiomFont(pad() ? 36 : 24, QFont::Normal));  // the heading keeps to one line
        // QRect::bottom() is the last row inside the rectangle, hence the 1. A heading at 30 with
        // height 40 has bottom 69, so the space below starts at 70 and the row at 96 on a pad.
        headingBottom = label->geometry().bottom() + 1;
    }
    if (scrollview) scrollview->setGeometry(0, headingBottom + (pad() ? 26 : 10), bounds.width(), rowHeight());
    if (doneWrapper_) {
        const QSize hint = doneWrapper_->sizeHint();
        doneWrapper_->setGeometry((bounds.width() - hint.width()) / 2,
                                  bounds.height() - safe.bottom() - (pad() ? 34 : 4) - hint.height(), hint.width(), hint.height());
    }
}

void GuestExperienceTakeMoreCardViewController::updateLabel() {
    if (!label) return;
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    std::vector<GuestActionCompleted> done;
    if (session) {
        // The actions are copied while held is in scope; the label is set after it is released.
        auto held = session->hold();
        done = session->completedActions;
    }
    if (hasPrint(done)) {
        label->setText(localizedString(QStringLiteral("Your print is processing!")));
        return;
    }
    // A completed print has returned above, so the count shows only without one. 3 photos and 1
    // video read "That's 4. What's next?".
    const auto [photos, videos] = counts();
    label->setText(formatLocalized(localizedString(QStringLiteral("That's %d. What's next?")),
                                   {QString::number(photos + videos)}));
}

// Names the media only if the actions screen has something to show. A single photo or video gets
// its own wording and other mixes use the total, so 2 photos and 1 video give "Get my 3 shots".
QString GuestExperienceTakeMoreCardViewController::doneButtonTitle() const {
    if (!guestActionsVC || !guestActionsVC->hasActionsToShow()) return localizedString(QStringLiteral("Done"));
    const auto [photos, videos] = counts();
    if (photos == 1 && videos == 0) return localizedString(QStringLiteral("Get my photo"));
    if (photos == 0 && videos == 1) return localizedString(QStringLiteral("Get my video"));
    return formatLocalized(localizedString(QStringLiteral("Get my %d shots")), {QString::number(photos + videos)});
}

void GuestExperienceTakeMoreCardViewController::cardAnimatingToBehind() {
    // isPrinting stays true from the Print tap until "Take more" or Done resets it, so a card that
    // goes behind for a print passes false here.
    if (guestActionsVC) guestActionsVC->loadMedia(!isPrinting);
}

UIClosureButton* GuestExperienceTakeMoreCardViewController::printButton() const {
    if (!stackview) return nullptr;
    for (auto* b : stackview->findChildren<UIClosureButton*>())
        if (b->accessibleName() == QStringLiteral("Print")) return b;
    return nullptr;
}

UIClosureButton* GuestExperienceTakeMoreCardViewController::takeMoreButton() const {
    if (!stackview) return nullptr;
    for (auto* b : stackview->findChildren<UIClosureButton*>())
        if (b->accessibleName() == QStringLiteral("Take more")) return b;
    return nullptr;
}

void GuestExperienceTakeMoreCardViewController::printTapped() {
    GuestExperienceActionsViewController* actions = guestActionsVC;
    if (!actions) return;
    // Set before printing starts, so that it already holds if the card goes behind during the
    // call.
    isPrinting = true;
    QPointer<GuestExperienceTakeMoreCardViewController> self(this);
    GuestPrint::printPressed(guestMediaProducer, this, view(), actions->bottomCardContainer(), true, [self] {
        if (self) self->setupViews();
    });
}

// Disabling the button keeps a second tap from finishing the screen twice. The counts are stored
// on the session before the root is told, since that call moves the flow on.
void GuestExperienceTakeMoreCardViewController::takeMoreTapped(UIClosureButton* tapped) {
    isPrinting = false;
    if (tapped) tapped->setEnabled(false);
    if (const std::shared_ptr<GuestSession> session = Current::guestSession())
        session->takeMoreData = TakeMoreData::make(session);
    if (auto* root = guestRootVC.get()) root->actionsScreenDone(false);
}

void GuestExperienceTakeMoreCardViewController::doneTapped(UIClosureButton* tapped) {
    isPrinting = false;
    if (tapped) tapped->setEnabled(false);
    if (guestActionsVC) guestActionsVC->continueAfterTakeMore();
}

}  // namespace tolva
