/*
 * Fills one row of a list of templates, attract screens or sticker sets and turns a tap on it into
 * a selection change. The view controller in vc supplies the records and the selected ids.
 * configure() picks the record for a row and derives its texts, then show() puts them on the
 * labels and takes the picture from a local copy or a download. Downloads end after configure()
 * has returned, so a generation counter decides whether a finished picture still belongs to the
 * row. vc has to be set before configure() or tap(), which otherwise do nothing, and
 * prepareForReuse() empties the cell between two records.
 */
#include "operator/ChooserTableViewCell.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "assets/DownloadManager.h"
#include "backend/AccountSessionManager.h"
#include "backend/Database.h"
#include "operator/ChooserViewController.h"
#include "services/ServiceNetworkAccessManager.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/UIClosureButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tolva {
namespace {

using Source = ChooserViewController::DataSource;

// Works on a copy of the label's palette, so the other colour roles stay as they were.
void setTextColor(QWidget* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

// Keeps the proportions, so `side` bounds the longer edge: 800 x 400 with side 100 becomes 100 x
// 50. Smaller pictures are enlarged, and a null image passes through unscaled.
QImage fitted(const QImage& image, int side) {
    return image.isNull() ? image : image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The checkmark: the asset when the program has it, else a drawn circle
// with a tick, 25 points, in the brand colour.
QPixmap checkmark() {
    const QColor color = brandColor1();
    QImage image = assetImage(QStringLiteral("checkmark-circle"));
    if (!image.isNull()) {
        // SourceIn keeps the alpha of what is already painted and replaces its colour, so the
        // asset acts as a stencil for the brand colour. That needs a format with an alpha channel,
        // hence the conversion first.
        image = fitted(image, 25).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
        return QPixmap::fromImage(image);
    }
    QPixmap drawn(25, 25);
    drawn.fill(Qt::transparent);
    QPainter p(&drawn);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The half-point inset keeps the smoothed rim inside the pixmap: the circle runs from 0.5 to
    // 24.5 of 25.
    p.drawEllipse(QRectF(0.5, 0.5, 24, 24));
    QPen pen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath tick;
    tick.moveTo(7, 13);
    tick.lineTo(11, 17);
    tick.lineTo(18, 9);
    p.drawPath(tick);
    return drawn;
}

// A transparent scene is kept apart from _scenes and counts as one more. With 3 media slots, 2
// scenes and a transparent one, and texts equal to their keys, the result is "3-photo, 3 scenes".
// The forced and AI filter parts appear only when they apply.
QString templateDetail(const Template& t) {
    int scenes = int(t._scenes.size()) + (t.transparentScene.value_or(false) ? 1 : 0);
    QString detail = QString::number(t.mediaSlotCount()) + QStringLiteral("-") + localizedString(QStringLiteral("photo")) +
                     QStringLiteral(", ") + QString::number(scenes) + QStringLiteral(" ") + localizedString(QStringLiteral("scenes"));
    if (t.dudidEzorurionForced.value_or(false)) detail += QStringLiteral(" (") + localizedString(QStringLiteral("forced")) + QStringLiteral(")");
    if (t.aiFilters && !t.aiFilters->empty())
        detail += QStringLiteral(", ") + QString::number(t.aiFilters->size()) + QStringLiteral(" ") + localizedString(QStringLiteral("AI filters"));
    return detail;
}

// Whether a picture of `size` pixels suits the main screen as it stands, or
// turned; points and points times the scale both count.
QString attractDetail(const QSizeF& size) {
    const QRect bounds = platform::ui::ScreenMetrics::mainScreenBounds();
    const double s = platform::ui::ScreenMetrics::scale();
    const double W = bounds.width(), H = bounds.height(), w = size.width(), h = size.height();
    // The comparison is exact, and each side may match in points or in pixels on its own. On a
    // 1024 x 1366 screen at scale 2, both 1024 x 1366 and 2048 x 2732 match upright, while 2732 x
    // 2048 matches turned.
    auto matches = [s](double value, double screen) { return value == screen || value == screen * s; };
    if (matches(w, W) && matches(h, H)) return localizedString(QStringLiteral("Designed for this iPad"));
    if (matches(h, W) && matches(w, H)) return localizedString(QStringLiteral("Designed for this iPad, iPad needs rotation"));
    return localizedString(QStringLiteral("Not designed for this iPad, may display incorrectly"));
}

}  // namespace

ChooserTableViewCell::ChooserTableViewCell(QWidget* parent) : QWidget(parent) {
    setFixedHeight(rowHeight);
    buildLayout();
}

void ChooserTableViewCell::buildLayout() {
    auto* container = new QWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(container);
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(2 * margin, 0, 2 * margin, 0);
    row->setSpacing(20);

    auto* check = new QLabel(container);
    check->setFixedSize(24, 24);
    check->setScaledContents(true);
    check->setPixmap(checkmark());
    row->addWidget(check, 0, Qt::AlignVCenter);
    selectedImageView = check;

    auto* preview = new QLabel(container);
    preview->setFixedSize(rowHeight - margin, rowHeight - margin);
    preview->setAlignment(Qt::AlignCenter);
    preview->setAutoFillBackground(true);
    QPalette pal = preview->palette();
    pal.setColor(QPalette::Window, QColor(0xF8, 0xF8, 0xF8));
    preview->setPalette(pal);
    row->addWidget(preview, 0, Qt::AlignVCenter);
    iv = preview;

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* title = new QLabel(container);
    title->setFont(idiomFont(16, QFont::Normal));
    setTextColor(title, Qt::black);
    texts->addWidget(title);
    topLabel = title;
    auto* detail = new QLabel(container);
    detail->setFont(idiomFont(16, QFont::Normal));
    setTextColor(detail, QColor(0x78, 0x78, 0x78));
    detail->setWordWrap(true);
    // Caps the wrapped text at two lines. The height comes from the label's own metrics, so the
    // font must be set before this.
    detail->setMaximumHeight(detail->fontMetrics().lineSpacing() * 2);
    texts->addWidget(detail);
    bottomLabel = detail;
    row->addLayout(texts, 1);

    // A full-row button on top of everything.
    auto* button = new UIClosureButton(container);
    // The button is not in the row layout, because it has to cover the other widgets instead of
    // standing beside them. Its size is therefore set by hand, here and in eventFilter().
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    QPointer<ChooserTableViewCell> weak(this);
    button->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->tap();
    };
    container->installEventFilter(this);
    button->setGeometry(container->rect());
    button->raise();
    button_ = button;
    setCheckmarkShown(false);
}

// Keeps the tap button as large as the container whenever that is resized. button_ is tested
// because the filter is installed before the button is stored. The event is passed on to the base
// class, so the container still handles its own resize.
bool ChooserTableViewCell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && button_ && watched == button_->parentWidget()) button_->setGeometry(button_->parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

// Uses alpha instead of setVisible(), since a layout gives a hidden widget no room and the picture
// and texts would shift.
void ChooserTableViewCell::setCheckmarkShown(bool shown) {
    if (selectedImageView) platform::ui::setAlpha(selectedImageView, shown ? 1 : 0);
}

void ChooserTableViewCell::prepareForReuse() {
    id.reset();
    _selected = false;
    setCheckmarkShown(false);
    // Makes downloads still under way stale, so a picture for the old record cannot appear in the
    // reused cell.
    ++previewGeneration_;
    if (iv) iv->setPixmap(QPixmap());
    if (topLabel) topLabel->clear();
    if (bottomLabel) bottomLabel->clear();
}

// Expects _selected to be up to date already. Without an address the picture stays as it is;
// prepareForReuse() is what clears it.
void ChooserTableViewCell::show(const std::optional<QString>& imageUrl, const QString& title, const QString& detail) {
    setCheckmarkShown(_selected);
    if (topLabel) topLabel->setText(title);
    if (bottomLabel) bottomLabel->setText(detail);
    if (!imageUrl) return;
    if (const std::optional<QUrl> local = DownloadManager::shared().localUrl(*imageUrl)) {
        // A local picture also outdates earlier downloads, which could otherwise finish later and
        // replace it.
        ++previewGeneration_;
        if (iv) iv->setPixmap(QPixmap::fromImage(fitted(QImage(local->toLocalFile()), rowHeight - margin)));
        return;
    }
    loadPreview(QUrl(*imageUrl));
}

void ChooserTableViewCell::loadPreview(const QUrl& url) {
    // Raised before the address is checked, so even a refused address outdates the previous
    // download. If download 5 finishes after download 6 has started, 5 no longer equals the
    // counter and its picture is dropped.
    const quint64 generation = ++previewGeneration_;
    // Addresses from documents are fetched only over http(s).
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return;
    if (!network_) network_ = new ServiceNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = network_->get(request);
    // Stops a download once more than maxPreviewBytes have arrived. abort() makes the reply finish
    // with an error, so the handler below discards it.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxPreviewBytes) reply->abort();
    });
    QPointer<ChooserTableViewCell> weak(this);
    connect(reply, &QNetworkReply::finished, this, [weak, reply, generation] {
        // Comes first so that the reply is released on every way out, including the stale and
        // failed ones. Data that does not decode leaves the present picture in place.
        reply->deleteLater();
        if (!weak || weak->previewGeneration_ != generation || reply->error() != QNetworkReply::NoError || !weak->iv) return;
        const QImage image = QImage::fromData(reply->readAll());
        if (!image.isNull()) weak->iv->setPixmap(QPixmap::fromImage(fitted(image, rowHeight - margin)));
    });
}

void ChooserTableViewCell::configure(int row) {
    if (!vc) return;
    id.reset();
    // Attracts and stickers start with a built-in row that has no record. There row 0 gives r = -1
    // and row 3 gives record 2, while for templates row 3 is record 3.
    const bool extraRow = vc->dataSource != Source::templates;
    const int r = extraRow ? row - 1 : row;
    // A copy held for the whole call, so the record pointers taken from it below stay valid.
    const std::vector<ChooserViewController::Record> snap = vc->dataSnap();
    auto logError = [&](const char* what) {
        WLog(QStringLiteral("ChooserTableViewCell: ERROR no ") + QLatin1String(what) + QStringLiteral(" for indexPath=") + QString::number(row) +
                 QStringLiteral(" dataSnapIndex=") + QString::number(r) + QStringLiteral(" filter=") + QString::number(vc->filter.rawValue),
             QStringLiteral(" - "));
    };
    if (r < 0) {
        // The built-in row has no id of its own and counts as selected when nothing else is.
        _selected = vc->selectedIds.isEmpty();
    } else {
        if (r >= int(snap.size())) return logError("doc");
        id = ChooserViewController::idOf(snap[size_t(r)]);
        _selected = id && vc->selectedIds.contains(*id);
    }
    // Asks for a preview only when the record has an id but no stored image, and only if
    // generatePreview is set.
    auto requestPreview = [](const auto& record) {
        if (!record.imageStoragePath && record.id && generatePreview) generatePreview(record);
    };
    switch (vc->dataSource) {
    case Source::templates: {
        // get_if yields null when the record is of another kind than the data source says, which
        // ends in the logged error instead of a wrong cast.
        const Template* t = r >= 0 ? std::get_if<Template>(&snap[size_t(r)]) : nullptr;
        if (!t) return logError("template");
        const std::optional<UserAccount> account = AccountSessionManager::userAccount();
        // Limited to templates that list the signed-in account among their owners.
        if (account && t->id && t->owners.contains(account->uid)) Database::updateTemplateListeners({*t->id});
        show(t->imageStorageUrl, ownerLabelledName(t->name, t->owners), templateDetail(*t));
        requestPreview(*t);
        break;
    }
    case Source::attracts: {
        if (r < 0) {
            const QRect bounds = platform::ui::ScreenMetrics::mainScreenBounds();
            // Chosen by the screen's shape alone: 1024 x 1366 is designed for, 1366 x 1024 needs
            // rotation.
            show(std::nullopt, localizedString(QStringLiteral("Built-in Attract Screen")),
                 bounds.height() > bounds.width() ? localizedString(QStringLiteral("Designed for this iPad"))
                                                  : localizedString(QStringLiteral("Designed for this iPad, iPad needs rotation")));
            break;
        }
        const AttractScreen* a = std::get_if<AttractScreen>(&snap[size_t(r)]);
        if (!a) return logError("attract");
        show(a->imageStorageUrl, ownerLabelledName(a->name, a->owners), attractDetail(a->sizePixels));
        requestPreview(*a);
        break;
    }
    case Source::stickers: {
        if (r < 0) {
            show(std::nullopt, localizedString(QStringLiteral("None")), localizedString(QStringLiteral("Guests cannot add stickers")));
            break;
        }
        const StickerSet* s = std::get_if<StickerSet>(&snap[size_t(r)]);
        if (!s) return logError("stickerSet");
        show(s->imageStorageUrl, s->name,
             formatLocalized(localizedString(QStringLiteral("%d stickers")), {QString::number(s->storagePaths.size())}));
        requestPreview(*s);
        break;
    }
    }
}

void ChooserTableViewCell::tap() {
    if (!vc) return;
    // The view controller is asked for the opposite state first. If it declines, the cell keeps
    // both its state and its mark.
    if (!vc->select(!_selected, id)) return;
    _selected = !_selected;
    setCheckmarkShown(_selected);
}

// Adds a label only for accounts that have a reseller. The order of the tests matters: the
// account's own items stay plain unless it is the reseller itself, and "public" wins over the
// reseller's name.
QString ChooserTableViewCell::ownerLabelledName(const QString& name, const QStringList& owners) {
    const std::optional<UserAccount> account = AccountSessionManager::userAccount();
    if (!account || !account->resellerUid) return name;
    auto labelled = [&name](const QString& label) { return name + QStringLiteral(" (") + label + QStringLiteral(")"); };
    if (owners.contains(account->uid) && account->uid != *account->resellerUid) return name;
    if (owners.contains(QStringLiteral("public"))) return labelled(localizedString(QStringLiteral("Public")));
    if (!owners.contains(*account->resellerUid)) return name;
    if (!account->resellerName) return name;
    const QString reseller = *account->resellerName;
    // Names of up to 13 characters are shown whole. A longer single word is cut to 12 plus an
    // ellipsis, so "Photographically" gives "Photographic…", and several words shrink to initials,
    // so "Golden Harbour Studio" gives "GHS".
    if (reseller.size() <= 13) return labelled(reseller);
    const QStringList words = reseller.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2) return labelled(reseller.left(12) + QChar(0x2026));
    QString initials;
    for (const QString& word : words) initials += word.left(1).toUpper();
    return labelled(initials);
}

}  // namespace tolva
