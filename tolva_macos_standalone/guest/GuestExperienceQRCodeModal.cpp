/*
 * Turns a session address into ASCII text, makes a black QR image of it and shows that with a
 * round close button and a line of text. viewDidLoad() builds the widgets and keeps them in
 * guarded pointers; viewDidLayoutSubviews() then places them by hand from the view's size. When no
 * code can be made the sheet still opens and the text says so. The close button dismisses the
 * sheet without handing on a result.
 */
#include "guest/GuestExperienceQRCodeModal.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "imaging/QRCode.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/WLog.h"
#include "widgets/ImageView.h"
#include "widgets/RoundShadowCloseButton.h"

#include <QLabel>
#include <QUrl>

namespace tolva {

namespace {

bool isAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() > 0x7F) return false;
    return true;
}

bool pad() { return platform::ui::ScreenMetrics::isPad(); }

}  // namespace

GuestExperienceQRCodeModal::GuestExperienceQRCodeModal(QString url, std::optional<QString> code)
    : sessionUrl(std::move(url)), passcode(std::move(code)) {
    modalPresentationStyle = platform::ui::PresentationStyle::pageSheet;
}

GuestExperienceQRCodeModal::~GuestExperienceQRCodeModal() = default;

QLabel* GuestExperienceQRCodeModal::label() const { return label_; }

// Text that is ASCII throughout is returned as it stands, so escapes already in it are not encoded
// a second time. Other text goes through QUrl first, and byte by byte if QUrl gives nothing
// usable. Empty input gives none, which viewDidLoad() treats as no code.
std::optional<QString> GuestExperienceQRCodeModal::encodedAddress(const QString& url) {
    if (url.isEmpty()) return std::nullopt;
    if (isAscii(url)) return url;
    // International host names become their ASCII form, other characters
    // their UTF-8 bytes percent-encoded.
    const QUrl parsed(url, QUrl::TolerantMode);
    QString encoded = parsed.isValid() ? QString::fromLatin1(parsed.toEncoded(QUrl::FullyEncoded)) : QString();
    if (encoded.isEmpty() || !isAscii(encoded)) {
        encoded.clear();
        for (const char byte : url.toUtf8()) {
            // The cast matters where char is signed: bytes from 0x80 up would be negative and pass
            // the ASCII test. An é is the bytes C3 A9 and becomes %C3%A9.
            const auto b = static_cast<unsigned char>(byte);
            if (b < 0x80) encoded += QLatin1Char(char(b));
            else encoded += QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    return encoded;
}

void GuestExperienceQRCodeModal::viewDidLoad() {
    QWidget* v = view();
    v->setObjectName(QStringLiteral("qrCodeModal"));
    v->setAttribute(Qt::WA_StyledBackground, true);
    v->setStyleSheet(QStringLiteral("#qrCodeModal { background: white; }"));

    const std::optional<QString> address = encodedAddress(sessionUrl);
    std::optional<platform::Image> code = address ? QRCode::image(*address) : std::nullopt;
    if (code) code = QRCode::tintedQRCode(*code, Qt::black);
    // An empty image counts as no code, so the text below explains the failure instead of inviting
    // the guest to scan a blank area.
    if (code && code->isEmpty()) code.reset();
    qrImage_ = code;

    auto* close = RoundShadowCloseButton::makeCloseButton(false, 45, v);
    QPointer<GuestExperienceQRCodeModal> self(this);
    if (UIClosureButton* button = close->button()) {
        button->setAccessibleName(QStringLiteral("Close"));
        button->onTouchUpInside = [self](UIClosureButton*) {
            if (self) self->dismiss(true);
        };
    }
    closeButton_ = close;

    auto* imageView = new ImageView(v);
    imageView->setObjectName(QStringLiteral("qrCodeImage"));
    imageView->contentMode = platform::ui::ContentMode::aspectFit;
    if (code) imageView->setImage(code->render());
    qrImageView_ = imageView;

    auto* container = new QWidget(v);
    textContainer_ = container;
    auto* text = new QLabel(container);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    const QFont font = idiomFont(pad() ? 48 : 30, QFont::Normal);
    text->setFont(font);
    text->setStyleSheet(QStringLiteral("color: black;"));
    label_ = text;

    const std::optional<Event> event = Current::event();
    if (!code) {
        // Shown rather than closing unseen: the guest learns why there is no code.
        WLog(QStringLiteral("GuestExperienceQRCodeModal: no QR code for ") + sessionUrl);
        text->setText(localizedString(QStringLiteral("The QR code could not be made.")));
    } else if (passcode && event && event->settings.passcodeOnQRScreen) {
        QFont bold = font;
        bold.setWeight(QFont::Bold);
        // Rich text is needed for the bold span, so both parts are escaped: a passcode such as a<b
        // shows as typed instead of being read as markup.
        text->setTextFormat(Qt::RichText);
        text->setText(QStringLiteral("<span>%1: </span><span style=\"font-weight:700; color:black;\">%2</span>")
                          .arg(localizedString(QStringLiteral("Passcode")).toHtmlEscaped(), passcode->toHtmlEscaped()));
    } else {
        text->setTextFormat(Qt::PlainText);
        text->setText(localizedString(QStringLiteral("Point the camera app of your phone here to get the link")));
    }
    viewDidLayoutSubviews();
}

void GuestExperienceQRCodeModal::viewDidLayoutSubviews() {
    if (!closeButton_ || !qrImageView_ || !textContainer_ || !label_) return;
    const QRect bounds = view()->rect();
    const int w = bounds.width(), h = bounds.height();
    const QSize closeSize = closeButton_->sizeHint();
    closeButton_->setGeometry(w - 20 - closeSize.width(), 20, closeSize.width(), closeSize.height());

    const int codeW = int(w * 0.9), codeH = int(h * 0.5);
    const QRect screen = platform::ui::ScreenMetrics::mainScreenBounds();
    // On a landscape screen the code sits near the bottom, which leaves more room above for the
    // text; otherwise it is centred. With h 800 the code area is 400 high, so y is 200 in portrait
    // and 340 on a landscape pad.
    const int codeY = screen.width() > screen.height() ? h - (pad() ? 60 : 30) - codeH : (h - codeH) / 2;
    qrImageView_->setGeometry((w - codeW) / 2, codeY, codeW, codeH);

    // QRect::bottom() is one less than the true lower edge, hence the 1; the 8 is the gap.
    const int top = closeButton_->geometry().bottom() + 1 + 8;
    const QRect box(30, top, std::max(0, w - 60), std::max(0, codeY - 40 - top));
    textContainer_->setGeometry(box);
    // Text taller than the box is cut to it, and shorter text is centred: 80 high in a box of 200
    // starts at 60.
    const int textH = std::min(box.height(), label_->heightForWidth(box.width()));
    label_->setGeometry(0, (box.height() - std::max(0, textH)) / 2, box.width(), std::max(0, textH));
}

}  // namespace tolva
