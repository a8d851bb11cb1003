#pragma once
// Turns the camera's and the event menu's notifications into screens and
// hands them to its owner's presenting callback: the JPG and camera-attention
// alerts at most once per 15 s, the live-view and physical-interaction
// presets, and the camera's pairing prompts. A pairing request gets one
// prompt in the whole program, however many presenters exist, and is
// answered once; the password field hides what is typed.

#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

Q_DECLARE_METATYPE(std::shared_ptr<TarnwellCore::TWLCameraAuthenticationContext>)

namespace tolva {

class ModalPresenter : public QObject {
    Q_OBJECT
public:
    using PresentBlock = std::function<bool(platform::ui::ViewController*)>;
    static inline const QString cameraNeedsSetToJPG = QStringLiteral("VTN_cameraNeedsSetToJPG");
    static inline const QString cameraPairingShowInteract = QStringLiteral("VTN_cameraPairingShowInteract");
    static inline const QString cameraPairingRemove = QStringLiteral("VTN_cameraPairingRemove");
    static inline const QString cameraPairingShowNumericPasscode = QStringLiteral("VTN_cameraPairingShowNumericPasscode");
    static inline const QString cameraPairingShowUserPassword = QStringLiteral("VTN_cameraPairingShowUserPassword");
    static inline const QString liveviewNeedsAspectFit = QStringLiteral("VTN_liveviewNeedsAspectFit");
    static inline const QString requiresPhysicalInteraction = QStringLiteral("VTN_requiresPhysicalInteraction");
    static inline const QString showGallery = QStringLiteral("showGallery");
    static inline const QString authContextKey = QStringLiteral("authContext");

    explicit ModalPresenter(PresentBlock presentBlock);
    ~ModalPresenter() override;

    QPointer<platform::ui::ViewController> cameraInteractAlert;
    std::optional<QDateTime> lastJPGErrorDate;
    std::optional<QDateTime> lastPairingShowDate;

private:
    void needsJPGError();
    void showCameraInteractAlert();
    void showPairingPrompt(const platform::Notification& n, bool userPassword);
    // The current event's gallery from the user info's "dataSource".
    void showGalleryScreen(const platform::Notification& n);
    PresentBlock presentBlock_;
    std::vector<platform::NotificationCenter::Token> tokens_;
};

}  // namespace tolva
