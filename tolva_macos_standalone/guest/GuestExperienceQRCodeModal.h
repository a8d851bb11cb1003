#pragma once
// The sheet that shows the session's gallery address as one large QR code,
// an instruction line and, where the event asks for it, the gallery's
// passcode. A round close button dismisses it; it reports nothing back.

#include "platform/imaging/Image.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QString>
#include <optional>

class QLabel;

namespace tolva {

class GuestExperienceQRCodeModal : public platform::ui::ViewController {
    Q_OBJECT
public:
    explicit GuestExperienceQRCodeModal(QString sessionUrl, std::optional<QString> passcode = std::nullopt);
    ~GuestExperienceQRCodeModal() override;

    const QString sessionUrl;
    std::optional<QString> passcode;

    // The text put into the code: the address with any character outside
    // printable ASCII percent-encoded; none when nothing is left to encode.
    static std::optional<QString> encodedAddress(const QString& sessionUrl);

    // The built content (for tests): the code shown, the label, the close button.
    std::optional<platform::Image> qrImage() const { return qrImage_; }
    QLabel* label() const;
    QWidget* closeButton() const { return closeButton_; }
    QWidget* qrImageView() const { return qrImageView_; }

protected:
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

private:
    std::optional<platform::Image> qrImage_;
    QPointer<QLabel> label_;
    QPointer<QWidget> closeButton_;
    QPointer<QWidget> qrImageView_;
    QPointer<QWidget> textContainer_;
};

}  // namespace tolva
