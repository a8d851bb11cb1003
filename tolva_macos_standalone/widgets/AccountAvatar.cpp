/*
 * Builds the avatar in two stages: the initials are drawn as an image first, and a picture takes
 * their place if the account has a usable web address. The initials come from the cloud sign-in,
 * the address from the separate Current::userAccount() map, so either can be there without the
 * other. A cached picture is set before the label is returned; otherwise a fetch fills the label
 * later.
 */
#include "widgets/AccountAvatar.h"

#include "session/Current.h"
#include "widgets/RemotePictures.h"
#include "widgets/StyleHelpers.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/AuthAccounts.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/CloudOptions.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

namespace tolva {

std::optional<SignedInUser> signedInUser() {
    const auto app = platform::cloud::CloudApp::instance();
    const auto auth = platform::cloud::Auth::auth(app);
    if (!auth) return std::nullopt;
    const auto user = auth->currentUser();
    if (!user) return std::nullopt;
    // The name starts empty and stays so when no account record is found for the uid; the user
    // still counts as signed in and the initials become "You".
    SignedInUser signedIn{user->uid, {}};
    if (const auto account = platform::cloud::AuthAccounts(app->options().projectID).account(user->uid))
        signedIn.displayName = account->displayName;
    return signedIn;
}

QString accountInitials(const QString& displayName) {
    if (displayName.isEmpty()) return QStringLiteral("You");
    // A name of spaces only has no initials.
    QString initials;
    // "anna maria de souza" gives "AMD". Skipping empty parts also guarantees that part.at(0)
    // exists when there are double spaces.
    for (const QString& part : displayName.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, 3)) initials += part.at(0);
    return initials.toUpper();
}

QString accountInitials() {
    const auto user = signedInUser();
    return accountInitials(user ? user->displayName : QString());
}

namespace {

// `text` in white, semibold, `pointSize` pixels high; null when it cannot be drawn.
QImage textImage(const QString& text, int pointSize) {
    QFont font(programFontFamily());
    font.setPixelSize(pointSize);
    font.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(font);
    const QSize size(metrics.horizontalAdvance(text), metrics.height());
    // Text without width gives a null image, which callers must check before scaling or showing
    // it.
    if (size.isEmpty()) return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, text);
    return image;
}

}  // namespace

QLabel* accountAvatarView(const QColor& color, int size) {
    auto* view = new QLabel;
    // The spaces widen the image, so the letters stay clear of the circle's edge once it is scaled
    // to fit: 80x48 becomes 40x24 at size 40.
    const QImage image = textImage(QLatin1Char(' ') + accountInitials() + QLatin1Char(' '), size);
    // A bare label goes back here, with no fixed size, no style and no picture fetch.
    if (image.isNull() || size <= 0) return view;
    view->setFixedSize(size, size);
    view->setAlignment(Qt::AlignCenter);
    view->setPixmap(QPixmap::fromImage(image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    view->setAttribute(Qt::WA_StyledBackground, true);
    view->setObjectName(QStringLiteral("accountAvatar"));
    view->setStyleSheet(QStringLiteral("#accountAvatar { background-color: %1; border: 2px solid %1; border-radius: %2px; }")
                            .arg(color.name(QColor::HexArgb))
                            .arg(size / 2));
    // The account's own picture, once it has come; whatever comes, the view
    // then fills its circle (the initials too, when no picture came).
    const std::optional<QVariantMap> account = Current::userAccount();
    const std::optional<QString> address =
        account ? webPictureAddress(account->value(QStringLiteral("imageStorageUrl")).toString()) : std::nullopt;
    if (!address) return view;
    // Captures the initials image by value, because a fetch can finish long after this function
    // has returned.
    auto fill = [size, image](QLabel* shown, const QImage& picture) {
        shown->setPixmap(QPixmap::fromImage(roundPicture(picture.isNull() ? image : picture, size)));
    };
    if (const std::optional<QImage> cached = cachedPicture(*address)) {
        fill(view, *cached);
        return view;
    }
    // The label may be deleted while the fetch runs; the QPointer then turns null and the picture
    // is ignored.
    QPointer<QLabel> weak(view);
    fetchPicture(*address, view, [weak, fill](const QImage& picture) {
        if (weak) fill(weak, picture);
    });
    return view;
}

}  // namespace tolva
