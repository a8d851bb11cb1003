#pragma once
// The preview screen's card for the review step. Three faces, chosen once
// when its view loads: for an AI-portrait session, tiles to choose the kind
// of person to style for; for a movie, a trimmer above the "Looks good"
// button while the preview's player loops the trimmed range; otherwise the
// button alone. Confirming moves the preview screen on to its next step,
// after re-cutting the movie when the trim was changed. The card never
// removes itself: the preview screen pops it.
//
// The playback check runs every 0.1 s only while the card is on screen, and
// the card follows the end of the preview player's own item only.

#include "widgets/CardContainerViewController.h"
#include "guestsession/GuestSessionFile.h"
#include "imaging/VivrelPersonType.h"
#include "platform/foundation/MediaTime.h"
#include "support/DispatchTimer.h"

#include <QMetaObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QMediaPlayer;
class QVBoxLayout;

namespace tolva {

class GuestExperiencePreviewViewController;
class RoundedButton;
class TrimmerView;
class UIClosureButton;

class GuestExperienceReviewOnlyCard : public platform::ui::ViewController, public CardDeclaresItHasNoKeyboardMovement {
    Q_OBJECT
public:
    GuestExperienceReviewOnlyCard(CardContainerViewController* cardContainer, GuestExperiencePreviewViewController* previewVC);
    ~GuestExperienceReviewOnlyCard() override;
    QString typeName() const override { return QStringLiteral("GuestExperienceReviewOnlyCard"); }

    QPointer<GuestExperiencePreviewViewController> previewVC;
    QPointer<CardContainerViewController> cardContainer;
    QPointer<QLabel> topLabel;
    QPointer<QWidget> stackview;
    QPointer<TrimmerView> trimmerView;
    DispatchTimerPtr playbackTimeCheckerTimer;
    bool hasNoKeyboardMovement() const override { return true; }
    QPointer<RoundedButton> forwardButton;
    bool trimmerChanged = false;
    std::weak_ptr<GuestSessionFile> file;
    bool videoPlayerLoadedRan = false;

    // The person-type tiles of the AI-portrait face, in the order made.
    struct PersonTile {
        VivrelPersonType personType;
        QPointer<QWidget> tile;
        QPointer<UIClosureButton> button;
        double side = 0;
    };
    std::vector<PersonTile> personTiles;
    QPointer<QWidget> personTileContainer;

    void forwardButtonPressed();
    void videoPlayerLoaded();
    void playFromTrimStart();
    void checkPlaybackTime();
    // The trimmer's reports: a handle or the strip moving, and settling.
    void trimmerPositionChanged(platform::MediaTime time);
    void trimmerPositionSettled(platform::MediaTime time);
    // The trimmed range, read from the trimmer (none without an asset).
    std::optional<platform::MediaTime> trimStart() const;
    std::optional<platform::MediaTime> trimEnd() const;
    bool isCheckingPlayback() const { return playbackTimeCheckerTimer != nullptr; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TrimmerDelegate;
    void buildConfirmButton();
    void buildPersonTypeChooser();
    void personTypeTapped(UIClosureButton* button, VivrelPersonType personType);
    void restartPlaybackCheck();
    void stopPlaybackCheck();
    void advance();
    void layOut();
    QMediaPlayer* previewPlayer() const;

    QVBoxLayout* stackLayout_ = nullptr;
    std::shared_ptr<TrimmerDelegate> trimmerDelegate_;
    QMetaObject::Connection endOfItem_;
};

}  // namespace tolva
