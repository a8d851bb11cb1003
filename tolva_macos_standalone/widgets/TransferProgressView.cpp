/*
 * Shows how far uploads or downloads have come, or an empty state when nothing is counted. build()
 * creates the widgets once and subscribes to notifications; each of these leads to refresh(),
 * which reads progress() and fills the widgets, with pendingText() composing the middle line. In
 * the upload direction a tap runs togglePause(), and a long press runs longPressed(), which asks
 * before the queue is deleted. The notification and alert callbacks hold weak pointers, because
 * they can run after the view is gone.
 */
#include "widgets/TransferProgressView.h"

#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionProgress.h"
#include "Actions/Core/ActionSerializer.h"
#include "session/LocalizedStrings.h"
#include "services/Reachability.h"
#include "services/ServiceSeams.h"
#include "widgets/StyleHelpers.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Progress.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ViewController.h"
#include "support/AssetImages.h"
#include "widgets/UIClosureButton.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <cmath>

namespace tolva {

namespace {

// The label has no parent yet; the layout it is added to takes it over. A missing image leaves an
// empty square of the same size, so the neighbours keep their places.
QLabel* iconLabel(const QString& name, int size) {
    auto* icon = new QLabel;
    icon->setFixedSize(size, size);
    const QImage image = assetImage(name);
    if (!image.isNull())
        icon->setPixmap(QPixmap::fromImage(image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    return icon;
}

// Takes family and weight from idiomFont() but overwrites its scaled size: 24 stays 24 here, where
// idiomFont() alone would give 16 off the pad.
QFont systemFont(double size, QFont::Weight weight) {
    QFont font = idiomFont(size, weight);
    font.setPixelSize(int(std::lround(size)));
    return font;
}

}  // namespace

QString TransferProgressView::byteCountString(qint64 bytes) {
    if (std::llabs(bytes) < 1000) return QStringLiteral("%1 bytes").arg(bytes);
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    // Starts below the first unit because the loop runs at least once for values that get this
    // far. 1500000 is divided twice and ends as 1.5 with unit 1, MB; the limit of 4 stops at the
    // last entry of the table.
    int unit = -1;
    while (std::fabs(value) >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    return QString::number(value, 'f', decimals).remove(QRegularExpression(QStringLiteral("\\.?0+$"))) +
           QLatin1Char(' ') + QLatin1String(units[unit]);
}

TransferProgressView::TransferProgressView(TransferDirection direction, platform::ui::ViewController* viewController,
                                           std::optional<QColor> backgroundColor, std::optional<QString> onlineUploadString,
                                           std::optional<QString> onlineDownloadString,
                                           std::optional<QString> offlineUploadString,
                                           std::optional<QString> offlineDownloadString)
    : viewController(viewController), direction_(direction), specifiedBackgroundColor_(backgroundColor) {
    // Colours and texts must be in place before build(), whose closing refresh() already reads
    // them.
    colorForIncomplete = accountBrandColor1();
    colorForComplete = accountBrandColor2();
    // A text that is given but empty still replaces the default, since value_or() looks only at
    // whether there is a value.
    onlineUploadString_ = onlineUploadString.value_or(localizedString(QStringLiteral("Photo/video uploads will be shown here")));
    onlineDownloadString_ =
        onlineDownloadString.value_or(localizedString(QStringLiteral("Touch an event to start its assets downloading")));
    offlineUploadString_ = offlineUploadString.value_or(
        localizedString(QStringLiteral("Uploads will queue until internet access is available")));
    offlineDownloadString_ = offlineDownloadString.value_or(
        localizedString(QStringLiteral("You can start an event if it has already been downloaded")));
    build();
}

TransferProgressView::~TransferProgressView() {
    // The notification center outlives the view, so its entries have to be taken out here or they
    // would pile up with each view created.
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// Returns null when there is no upload processor or no download source; refresh() then leaves the
// widgets as they are.
std::shared_ptr<platform::Progress> TransferProgressView::progress() const {
    if (direction_ == TransferDirection::upload) {
        const auto processor = Actions::ActionProcessor::shared();
        return processor ? std::static_pointer_cast<platform::Progress>(processor->progress()) : nullptr;
    }
    const auto& seam = ServiceSeams::shared().downloadProgress;
    return seam ? seam() : nullptr;
}

// Nothing is blended: the value is kept in the caller's field, and the widget is simply shown
// above 0 and hidden at 0. A null view is allowed, which refresh() relies on, as downloads have no
// paused tag.
void TransferProgressView::setAlpha(QWidget* view, double alpha, double& store) {
    store = alpha;
    if (view) view->setVisible(alpha > 0);
}

void TransferProgressView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, specifiedBackgroundColor_.value_or(QColor(0, 0, 0, int(0.06 * 255))));
}

// The empty state covers the whole view; the tap button lies over everything.
void TransferProgressView::resizeEvent(QResizeEvent*) {
    if (noUploadsView) noUploadsView->setGeometry(rect());
    // Found by name because no member holds the button; in the download direction there is none
    // and the lookup gives null.
    if (auto* tap = findChild<UIClosureButton*>(QStringLiteral("transferTap"))) {
        tap->setGeometry(rect());
        tap->raise();
    }
}

void TransferProgressView::build() {
    const bool upload = direction_ == TransferDirection::upload;
    if (upload) {
        auto* press = new LongPressRecognizer(this, [this](LongPressRecognizer* r) {
            // The recognizer reports several states during one press; acting on the first alone
            // asks the question once per hold.
            if (r->state() == LongPressRecognizer::State::began) longPressed();
        });
        press->minimumPressDuration = 2.0;
        longPressGesture = press;
    }

    auto* stack = new QWidget(this);
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(25);
    verticalStackview = stack;

    auto* top = new QHBoxLayout;
    auto* title = new QLabel(localizedString(upload ? QStringLiteral("Uploads & Shares") : QStringLiteral("Downloads")));
    title->setFont(systemFont(14, QFont::DemiBold));
    auto* percent = new QLabel;
    percent->setFont(systemFont(14, QFont::DemiBold));
    percentLabel = percent;
    top->addWidget(title);
    top->addSpacing(3);
    top->addWidget(percent);
    top->addStretch(1);
    if (upload) {
        auto* paused = new QLabel(localizedString(QStringLiteral("PAUSED")));
        paused->setObjectName(QStringLiteral("pausedTag"));
        paused->setFont(systemFont(12, QFont::Medium));
        paused->setAlignment(Qt::AlignCenter);
        paused->setContentsMargins(6, 0, 2, 0);
        paused->setStyleSheet(QStringLiteral("#pausedTag { color: white; background: rgba(0,0,0,77); border-radius: 10px; }"));
        pausedView = paused;
        // Hidden until refresh() finds the uploads paused. The pause icon added below is not part
        // of the tag and stays visible.
        setAlpha(paused, 0, pausedAlpha_);
        top->addWidget(paused);
        top->addSpacing(10);
        top->addWidget(iconLabel(QStringLiteral("icon-pause"), 20));
    }
    column->addLayout(top);

    auto* middle = new QLabel(QStringLiteral(" "));
    middle->setAlignment(Qt::AlignCenter);
    middleLabel = middle;
    column->addWidget(middle);

    auto* bar = new QProgressBar;
    bar->setTextVisible(false);
    // A thousand steps let the bar move by tenths of a percent: a fraction of 0.256 becomes 256.
    bar->setRange(0, 1000);
    bar->setFixedHeight(16);
    progressView = bar;
    column->addWidget(bar, 0, Qt::AlignTop);

    // Belongs to no layout of the view, so that it can lie over the stack; resizeEvent() gives it
    // its size.
    auto* empty = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(20, 20, 20, 20);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(iconLabel(upload ? QStringLiteral("icon-upload") : QStringLiteral("icon-download"), 30), 0,
                           Qt::AlignHCenter);
    // Walks over the addresses of the two members, so each new label is stored in its own field
    // and the address also picks the colour, black for the top line and grey for the bottom one.
    for (QPointer<QLabel>* field : {&noUploadsTopLabel, &noUploadsBottomLabel}) {
        auto* label = new QLabel;
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setFont(systemFont(14, QFont::DemiBold));
        label->setStyleSheet(field == &noUploadsTopLabel ? QStringLiteral("color: black;") : QStringLiteral("color: #787878;"));
        emptyColumn->addWidget(label);
        *field = label;
    }
    emptyColumn->addStretch(1);
    noUploadsView = empty;
    setAlpha(empty, 0, noUploadsAlpha_);

    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->addWidget(stack);
    if (upload) {
        // Created after the other children and kept out of the layouts, so that it can cover both
        // the progress display and the empty state.
        auto* tap = new UIClosureButton(this);
        tap->setObjectName(QStringLiteral("transferTap"));
        tap->setFlat(true);
        tap->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        QPointer<TransferProgressView> weak(this);
        tap->onTouchUpInside = [weak](UIClosureButton*) {
            if (weak) weak->togglePause();
        };
    }
    // Fills the view at once; otherwise it would stay blank until the first notification.
    refresh();

    QPointer<TransferProgressView> weak(this);
    auto& center = platform::NotificationCenter::defaultCenter();
    // Each direction listens for its own progress. Both also need the two connectivity changes,
    // because the texts, the percentage and the bar depend on being online.
    const QStringList names{upload ? QStringLiteral("ActionProgressUpdated") : QStringLiteral("tolvaapp.downloadProgress"),
                            QString::fromLatin1(Reachability::wentOfflineToOnline),
                            QString::fromLatin1(Reachability::wentOnlineToOffline)};
    for (const QString& name : names)
        tokens_ << center.addObserver(name, nullptr, nullptr, [weak](const auto&) {
            if (weak) weak->refresh();
        });
}

void TransferProgressView::refresh() {
    const auto observed = progress();
    if (!progressView || !observed) return;
    const bool upload = direction_ == TransferDirection::upload;
    const auto processor = Actions::ActionProcessor::shared();
    // Can be true for uploads only, which lets the empty state below test paused before it looks
    // at the direction.
    const bool paused = upload && processor && processor->paused();
    const bool online = Reachability::shared().isOnline();
    const qint64 total = observed->totalUnitCount();
    const qint64 completed = observed->completedUnitCount();

    // With nothing counted the empty state replaces the stack. The old texts are cleared as well,
    // so no earlier numbers remain in the hidden labels.
    if (total < 1) {
        if (percentLabel) percentLabel->setText(QString());
        if (middleLabel) middleLabel->setText(QString());
        if (noUploadsTopLabel)
            noUploadsTopLabel->setText(upload ? localizedString(paused ? QStringLiteral("UPLOADS ARE PAUSED")
                                                                       : QStringLiteral("No uploads pending"))
                                              : localizedString(online ? QStringLiteral("Online") : QStringLiteral("Offline")));
        if (noUploadsBottomLabel)
            noUploadsBottomLabel->setText(paused   ? localizedString(QStringLiteral("Tap to unpause"))
                                          : upload ? (online ? onlineUploadString_ : offlineUploadString_)
                                                   : (online ? onlineDownloadString_ : offlineDownloadString_));
        setAlpha(verticalStackview, 0, stackAlpha_);
        setAlpha(noUploadsView, 1, noUploadsAlpha_);
        return;
    }
    setAlpha(noUploadsView, 0, noUploadsAlpha_);
    setAlpha(verticalStackview, 1, stackAlpha_);
    setAlpha(pausedView, paused ? 1 : 0, pausedAlpha_);

    const double fraction = observed->fractionCompleted();
    // Compared exactly, so the colour changes only at true completion: at 0.996 the label already
    // rounds to 100% while the bar still has the incomplete colour.
    barTint_ = fraction == 1.0 ? colorForComplete : colorForIncomplete;
    progressView->setStyleSheet(QStringLiteral("QProgressBar { background: white; border-radius: 8px; }"
                                               "QProgressBar::chunk { background: %1; border-radius: 8px; }")
                                    .arg(barTint_.name()));
    if (online) {
        if (percentLabel) {
            // Font and colour are set on each pass because the offline branch below changes the
            // same label to grey italics.
            percentLabel->setFont(systemFont(14, QFont::DemiBold));
            percentLabel->setStyleSheet(QStringLiteral("color: %1;").arg(accountBrandColor1().name()));
            percentLabel->setText(paused ? QString() : QString::number(std::lround(fraction * 100)) + QLatin1Char('%'));
        }
        // The count travels as text: uploads show it as it is, while pendingText() reads it back
        // as a number of bytes for downloads.
        pendingText(QString::number(completed), total, false, paused, paused);
        progressView->setValue(int(std::lround(fraction * 1000)));
    } else {
        if (percentLabel) {
            percentLabel->setText(QString());
            QFont italic = systemFont(14, QFont::Normal);
            italic.setItalic(true);
            percentLabel->setFont(italic);
            percentLabel->setStyleSheet(QStringLiteral("color: #919191;"));
        }
        QString text = localizedString(QStringLiteral("Offline"));
        if (total >= 1 && completed < total) text += QStringLiteral(" - %1 remaining").arg(total - completed);
        // Passed as a finished message with paused false, so the text appears unchanged even when
        // uploads are paused. With 10 units counted and 4 completed it ends in "6 remaining".
        pendingText(text, 0, true, false, true);
        progressView->setValue(0);
    }
}

// Composes the middle line. With message set the text stands on its own; otherwise the total, or
// the number remaining, is worked into it. The compact flag matters for uploads only, where it
// swaps the large light type for a smaller semibold one.
void TransferProgressView::pendingText(const QString& text, qint64 total, bool message, bool paused, bool compact) {
    if (!middleLabel) return;
    const bool upload = direction_ == TransferDirection::upload;
    const double size = upload ? (compact ? 24 : 36) : 20;
    QFont base = systemFont(size, upload ? (compact ? QFont::DemiBold : QFont::Light) : QFont::Light);
    QFont bold = systemFont(size, QFont::DemiBold);
    if (!upload) {
        base.setStyleHint(QFont::Monospace);
        bold.setStyleHint(QFont::Monospace);
    }
    QString result = text;
    if (!upload) {
        bool isNumber = false;
        // Only text that is wholly a number is turned into a byte count; a word such as "Offline"
        // is left alone. 1500000 of 3000000 reads "1.5 MB / 3 MB".
        const qint64 bytes = text.toLongLong(&isNumber, 10);
        if (isNumber) result = byteCountString(bytes);
        if (!message) result += QStringLiteral(" / ") + byteCountString(total);
    } else {
        const auto observed = progress();
        // Reads the completed count afresh, as the text need not be a number. The comparison keeps
        // the remainder from going negative when more is completed than the given total.
        if (!message && observed && observed->completedUnitCount() <= total) {
            const qint64 remaining = total - observed->completedUnitCount();
            // With 4 of 10 done this gives "Paused - 6 remaining" when paused and "4 / 10" when
            // running.
            result = paused ? localizedString(QStringLiteral("Paused")) + QStringLiteral(" - %1 remaining").arg(remaining)
                            : text + QStringLiteral(" / ") + QString::number(total);
        } else if (paused) {
            result = localizedString(QStringLiteral("Paused"));
        }
    }
    // The part before the first "/" in the semibold weight of the same font.
    const auto span = [](const QFont& font, const QString& part) {
        // The label shows rich text, so the part is escaped; a "<" or "&" in a translation would
        // otherwise be read as markup.
        return QStringLiteral("<span style=\"font-family:'%1'; font-size:%2px; font-weight:%3;\">%4</span>")
            .arg(font.family())
            .arg(font.pixelSize())
            .arg(font.weight())
            .arg(part.toHtmlEscaped());
    };
    // For "4 / 10" the semibold part is "4 " and the rest starts with the slash. Without a slash
    // the whole line takes the base font.
    const qsizetype slash = result.indexOf(QLatin1Char('/'));
    middleLabel->setTextFormat(Qt::RichText);
    middleLabel->setText(QStringLiteral("<div align=\"center\" style=\"color:black;\">") +
                         (slash >= 0 ? span(bold, result.left(slash)) + span(base, result.mid(slash)) : span(base, result)) +
                         QStringLiteral("</div>"));
    // The label's own text is now markup, so the readable line, its semibold part and the size are
    // kept as properties for whoever needs them plain.
    middleLabel->setProperty("plainText", result);
    middleLabel->setProperty("boldPart", slash >= 0 ? result.left(slash) : QString());
    middleLabel->setProperty("fontSize", size);
}

void TransferProgressView::togglePause() {
    const auto processor = Actions::ActionProcessor::shared();
    if (!processor) return;
    // The retry interval is emptied for the moment of the switch and set to 60 five seconds later.
    // The delayed call holds the processor weakly, so it neither keeps it alive nor touches one
    // that is gone.
    processor->setRetryIntervalPerAction(std::nullopt);
    std::weak_ptr<Actions::ActionProcessor> weak = processor;
    platform::DispatchQueue::main()->asyncAfter(5.0, [weak] {
        if (auto p = weak.lock()) p->setRetryIntervalPerAction(60.0);
    });
    processor->setPaused(!processor->paused());
    // Shows the new state right away without waiting for a notification.
    refresh();
}

void TransferProgressView::longPressed() {
    if (!longPressGesture || !longPressGesture->isEnabled) return;
    // Keeps a second hold from opening another alert on top of the first. Cancelling, or the end
    // of the deletion, switches the recognizer on again.
    longPressGesture->isEnabled = false;
    if (!viewController) return;
    auto* alert = new platform::ui::AlertController(
        localizedString(QStringLiteral("Delete all pending uploads?")),
        localizedString(QStringLiteral("Are you sure you want to delete all pending uploads? This action cannot be undone, "
                                       "and includes the pending data for all events on this device.")));
    QPointer<TransferProgressView> weak(this);
    alert->addAction({localizedString(QStringLiteral("Delete data")), platform::ui::AlertController::ActionStyle::destructive,
                      [weak](platform::ui::AlertController*) {
                          const auto serializer = Actions::ActionSerializer::shared();
                          const auto done = [weak] {
                              // The serializer calls back when it has finished, and the widgets
                              // may be touched on the main thread only, so the reset is queued
                              // there.
                              platform::DispatchQueue::main()->async([weak] {
                                  // Checked inside the queued block, since the view can be
                                  // destroyed between the callback and its turn on the queue.
                                  if (!weak) return;
                                  if (weak->percentLabel) weak->percentLabel->setText(QString());
                                  const auto processor = Actions::ActionProcessor::shared();
                                  const bool paused = weak->direction_ == TransferDirection::upload && processor &&
                                                      processor->paused();
                                  weak->pendingText(QString(), 0, false, paused, paused);
                                  if (weak->progressView) weak->progressView->setValue(0);
                                  if (weak->longPressGesture) weak->longPressGesture->isEnabled = true;
                              });
                          };
                          // Without a serializer there is nothing to delete, but the reset must
                          // still run to bring the long press back.
                          if (serializer)
                              serializer->destroyAllActionDataOnDisk(done);
                          else
                              done();
                      }});
    alert->addAction({localizedString(QStringLiteral("Cancel")), platform::ui::AlertController::ActionStyle::cancel,
                      [weak](platform::ui::AlertController*) {
                          if (weak && weak->longPressGesture) weak->longPressGesture->isEnabled = true;
                      }});
    viewController->present(alert, true);
}

}  // namespace tolva
