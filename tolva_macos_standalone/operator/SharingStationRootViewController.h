#pragma once
// A sharing station's whole screen while an event runs: the event's gallery
// web page, on which a guest picks a medium that opens the guest actions for
// it; the attract screen covers the page while no face is seen. Closing the
// page, or the page failing, leaves the event for its settings.
//
// Page messages count only from the main frame of an allowed host, for a
// medium of the station's own tenant and gallery; the gallery token goes
// into the address percent-encoded and never into the log; the custom HTML
// reaches the page as a JSON string literal in its main frame.

#include "guest/GuestExperienceActionsRoot.h"
#include "guest/RemoteSession.h"
#include "model/Event.h"
#include "model/MediaFromJSON.h"
#include "platform/ui/ViewController.h"
#include "widgets/WebPageScreen.h"

#include <QDateTime>
#include <QPointer>
#include <memory>

namespace platform::cloud {
class ListenerRegistration;
}

namespace tolva {

class LongPressRecognizer;

class SharingStationRootViewController : public platform::ui::ViewController, public GuestExperienceActionsRoot {
    Q_OBJECT
public:
    static inline const QStringList messageNames{QStringLiteral("tolvaapp")};
    static constexpr double requestTimeoutSeconds = 60;
    static constexpr double faceSettleSeconds = 0.75;
    static constexpr double forcedAttractDelaySeconds = 120;

    explicit SharingStationRootViewController(Event event);
    ~SharingStationRootViewController() override;
    QString typeName() const override { return QStringLiteral("SharingStationRootViewController"); }

    // The gallery page of the station's event; none without the ids or the token.
    static std::optional<QUrl> pageAddress(const Event& event, const std::optional<QString>& token);
    // The script that gives the page customHtmlEncoded().
    static QString customHtmlScript(const QString& storedText);
    // "about:srcdoc", the current environment's gallery host and the
    // product's own domain, over https (http only for the loopback service).
    static bool isAllowedAddress(const QUrl& url);

    void showOfflineAlert();
    void openRemoteSession(const MediaFromJSON& media);
    void faceDetectionChanged(bool detected, bool fromTap);
    void handleScriptMessage(const ScriptMessage& message);
    bool decidePolicyFor(const NavigationAction& action);
    void didClose();
    void actionsScreenDone(bool force) override;

    const Event event;
    QPointer<QWidget> spinnerView;
    QPointer<platform::ui::ViewController> presentedVC;
    QPointer<QWidget> attractScreenView;
    std::optional<QDateTime> lastFaceDetected;
    std::optional<QDateTime> firstFaceDetected;
    std::shared_ptr<RemoteSession> remoteSession;
    std::shared_ptr<platform::cloud::ListenerRegistration> sessionListener;
    std::shared_ptr<platform::cloud::ListenerRegistration> mediaListener;
    bool viewWillAppearError = false;
    QPointer<platform::ui::ViewController> webPage;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Bridge;
    void removeSpinner();
    // The page is hidden under a guest actions screen.
    void setPageShown(bool shown);
    // The attract screen's live view: started when it goes, stopped when it comes.
    void hideAttractScreen();
    void showAttractScreen();

    std::shared_ptr<Bridge> bridge_;
    std::vector<QPointer<LongPressRecognizer>> longPresses_;
};

}  // namespace tolva
