/*
 * Makes the operator's tool cards, keeps two kinds of them current and opens the matching screen
 * on a tap. makeToolButtons reduces each requested tool to a ToolAppearance, which holds the
 * finished texts and the look, and the constructor turns that into widgets, observers and a tap
 * handler. Camera and Bluetooth cards listen for notifications and rewrite their labels in place;
 * the other cards show what was true when they were made. The data for event-related cards comes
 * from the Event and Gallery caches, and a card whose event is needed but not cached is left out.
 */
#include "operator/ToolButton.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "capture/CameraObserver.h"
#include "capture/CameraSelection.h"
#include "capture/CurrentCamera.h"
#include "widgets/CardContainerViewController.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/AssetImages.h"
#include "operator/ChooserViewController.h"
#include "operator/TolvaDeviceViewController.h"
#include "operator/CameraSettingsViewController.h"
#include "operator/FilterOptionsViewController.h"
#include "operator/GuestTextLanguageViewController.h"
#include "operator/SlowMotionAudioViewController.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace tolva {
namespace {

using Kind = ToolButton::Tool::Kind;

QString iconName(Kind kind) {
    // There is no default case, so a compiler with switch warnings on can point out a new Kind
    // that has no icon yet.
    switch (kind) {
    case Kind::attract: return QStringLiteral("tool-attract");
    case Kind::templates: return QStringLiteral("tool-template");
    case Kind::stickerSet: return QStringLiteral("tool-sticker");
    case Kind::filters: return QStringLiteral("icon-sliders");
    case Kind::camera: return QStringLiteral("tool-camera");
    case Kind::bluetooth: return QStringLiteral("tool-bluetooth");
    case Kind::audio: return QStringLiteral("icon-sound");
    case Kind::language: return QStringLiteral("icon-text");
    }
    return {};
}

// The image drawn in one colour, as a template image takes the tint.
QPixmap tinted(const QImage& image, const QColor& color) {
    // A null image cannot be painted on, so it becomes a null pixmap, which build() tests for
    // before scaling.
    if (image.isNull()) return {};
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    // SourceIn keeps the alpha of the existing image and takes the colour from the fill. A pixel
    // at half opacity ends up as the tint at half opacity and a clear one stays clear, which is
    // why the image is first converted to a format with an alpha channel.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return QPixmap::fromImage(out);
}

void setTextColor(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

QString lightStatus() {
    // The counter is a replaceable function that may be unset; calling an empty one would fail, so
    // that case counts as 0 lights.
    const int lights = ToolButton::connectedLightCount ? ToolButton::connectedLightCount() : 0;
    return lights > 0 ? localizedString(QStringLiteral("LED connected")) : localizedString(QStringLiteral("LED"));
}

// One rule for the warning triangle, shared by the first build, the exposure observer and
// refreshCamera.
bool shutterSlow() { return CurrentCamera::isShutterSlowerThanSixtieth(std::nullopt); }

// Returns a copy of the first match, so a kind listed twice still produces one card.
std::optional<ToolButton::Tool> findTool(const std::vector<ToolButton::Tool>& tools, Kind kind) {
    const auto it = std::find_if(tools.begin(), tools.end(), [kind](const ToolButton::Tool& t) { return t.kind == kind; });
    if (it == tools.end()) return std::nullopt;
    return *it;
}

}  // namespace

// Collects appearances first and creates the widgets at the end. Cards come out in the order of
// the blocks below, camera first and sticker set last, whatever the order in tools. A listed tool
// can still yield no card, so the result may be shorter than the list. The buttons are returned as
// raw pointers and it is up to the caller to place them.
std::vector<ToolButton*> ToolButton::makeToolButtons(const std::vector<Tool>& tools, Style style,
                                                     platform::ui::ViewController* viewController, std::optional<double> width,
                                                     int permittedArrowDirections,
                                                     const std::optional<std::vector<Template>>& templates,
                                                     const std::optional<AttractScreen>& attractScreen,
                                                     const std::optional<StickerSet>& stickerSet, bool disabledAppearance) {
    const bool horizontal = style == Style::horizontal;
    std::vector<ToolAppearance> appearances;
    auto add = [&](Tool tool, QString title, QString detail, ToolAppearanceDetail element, QString verticalText,
                   std::optional<bool> disabled = std::nullopt) {
        // A value passed for disabled replaces disabledAppearance instead of being combined with
        // it. The filters card does this, so it can appear enabled while the rest of the set is
        // greyed.
        ToolAppearance a{tool, style, disabled.value_or(disabledAppearance), element, {}, {}};
        if (horizontal) {
            a.text = std::move(title);
            a.text2 = std::move(detail);
        } else {
            a.text = std::move(verticalText);
        }
        appearances.push_back(std::move(a));
    };
    const ToolAppearanceDetail none;

    if (findTool(tools, Kind::camera)) {
        const QString name = CurrentCamera::cameraDisplayName();
        // The alert kind is used even when the shutter is fast enough. That way build() creates
        // the triangle hidden, and the observers have something to show when the exposure changes
        // later.
        add(Tool::camera(), localizedString(QStringLiteral("Camera")), name, {ToolAppearanceDetail::Kind::alert, {}, shutterSlow()}, name);
    }
    if (findTool(tools, Kind::audio)) {
        const QString t = localizedString(QStringLiteral("Audio tracks"));
        add(Tool::audio(), t, {}, none, t);
    }
    if (findTool(tools, Kind::language)) {
        const QString t = localizedString(QStringLiteral("Language"));
        add(Tool::language(), t, {}, none, t);
    }
    if (findTool(tools, Kind::bluetooth)) {
        const QString s = lightStatus();
        add(Tool::bluetooth(), s, {}, none, s);
    }
    if (const auto filters = findTool(tools, Kind::filters)) {
        const auto e = Event::cache().constFind(filters->eventId);
        // The summary is read from the cached event, so without one there is nothing to describe
        // and the card is dropped.
        if (e != Event::cache().constEnd()) {
            const EventSettings& s = e->settings;
            // An absent filter type is not the same as "none": absent means the guest chooses and
            // leaves this false. With "none" and the glam filter off the summary is "No filter,
            // Glam filter off" and the card is grey; turning on either one gives it the brand
            // colour.
            const bool lookNone = s.imageFilterType == QStringLiteral("none");
            QString summary = !s.imageFilterType ? localizedString(QStringLiteral("Guest chooses"))
                              : lookNone         ? localizedString(QStringLiteral("No filter"))
                                                 : localizedString(QStringLiteral("Filter applied"));
            summary += QStringLiteral(", ");
            summary += s._glamFilter ? localizedString(QStringLiteral("Glam filter on")) : localizedString(QStringLiteral("Glam filter off"));
            const QString t = localizedString(QStringLiteral("Filters"));
            add(*filters, t, summary, none, t, lookNone && !s._glamFilter);
        }
    }
    // A missing list and an empty one differ. Without a list there is no card; an empty list gives
    // a card reading "None" with a "Pick" pill. One template shows its name, and three show "3
    // templates selected".
    if (const auto tool = findTool(tools, Kind::templates); tool && templates) {
        const QString text = templates->empty()       ? localizedString(QStringLiteral("None"))
                             : templates->size() == 1 ? templates->front().name
                                                      : formatLocalized(localizedString(QStringLiteral("%d templates selected")),
                                                                        {QString::number(templates->size())});
        const ToolAppearanceDetail element =
            templates->empty() ? ToolAppearanceDetail{ToolAppearanceDetail::Kind::pill, localizedString(QStringLiteral("Pick")), false} : none;
        add(*tool, localizedString(QStringLiteral("Template")), text, element, text);
    }
    if (const auto tool = findTool(tools, Kind::attract)) {
        const auto e = Event::cache().constFind(tool->eventId);
        bool forced = false;
        if (e != Event::cache().constEnd() && e->galleryId) {
            const auto g = Gallery::cache().constFind(*e->galleryId);
            // An attract screen forced by the gallery leaves the operator nothing to choose, so
            // the card is dropped. If the gallery is not in the cache, nothing counts as forced
            // and the card stays.
            forced = g != Gallery::cache().constEnd() && g->forcedAttractScreenId();
        }
        if (e != Event::cache().constEnd() && !forced) {
            const QString name = attractScreen ? attractScreen->name : localizedString(QStringLiteral("Built-in default"));
            add(*tool, localizedString(QStringLiteral("Attract Screen")), name, none, name);
        }
    }
    if (const auto tool = findTool(tools, Kind::stickerSet)) {
        const QString name = stickerSet ? stickerSet->name : localizedString(QStringLiteral("None"));
        // The number of stored images appears in the horizontal detail, as in "Name (12)"; the
        // vertical card gets the plain name.
        const QString text = stickerSet ? name + QStringLiteral(" (") + QString::number(stickerSet->storagePaths.size()) + QStringLiteral(")") : name;
        add(*tool, localizedString(QStringLiteral("Sticker Set")), text, none, name);
    }

    std::vector<ToolButton*> buttons;
    for (ToolAppearance& a : appearances) buttons.push_back(new ToolButton(std::move(a), viewController, width, permittedArrowDirections));
    return buttons;
}

// Builds the widgets before subscribing, so the labels exist by the time a handler can run.
// Handlers are delivered on the main queue, where widgets may be touched, and check a weak pointer
// because the button may have been deleted in the meantime.
ToolButton::ToolButton(ToolAppearance appearance, platform::ui::ViewController* viewController, std::optional<double> width,
                       int permittedArrowDirections)
    : viewController(viewController), width(width), permittedArrowDirections(permittedArrowDirections), contents(std::move(appearance)) {
    build();
    auto& center = platform::NotificationCenter::defaultCenter();
    auto main = platform::DispatchQueue::main();
    QPointer<ToolButton> weak(this);
    if (contents.tool.kind == Kind::camera) {
        tokens_.push_back(center.addObserver(CameraObserver::exposureDurationChanged, nullptr, main, [weak](const platform::Notification&) {
            // An exposure change affects nothing but the triangle, so the labels are left alone.
            if (weak && weak->alertImageView) weak->alertImageView->setVisible(shutterSlow());
        }));
        tokens_.push_back(center.addObserver(CameraSelection::cameraChangedNotification, nullptr, main, [weak](const platform::Notification&) {
            if (weak) weak->refreshCamera();
        }));
    } else if (contents.tool.kind == Kind::bluetooth) {
        tokens_.push_back(center.addObserver(bluetoothChangedNotification, nullptr, main, [weak](const platform::Notification&) {
            if (weak) weak->refreshBluetooth();
        }));
    }
    installTapAction();
}

ToolButton::~ToolButton() { tokens_.clear(); }

// Lays out the card from contents alone. It clears the button first and can therefore run again on
// one that was already built.
void ToolButton::build() {
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    // A widget holds one layout at a time and Qt refuses a second, so the old one has to go before
    // either branch installs its own. On the first run it is null and the delete does nothing.
    delete layout();
    const bool horizontal = contents.style == Style::horizontal;
    setStyleSheet(QStringLiteral("ToolButton { background: white; border-radius: 10px; }"));
    setFixedHeight(horizontal ? 80 : 180);
    // Without a width the surrounding layout decides how wide the card becomes.
    if (width) setFixedWidth(int(*width));

    iconView = new QLabel(this);
    iconView->setObjectName(QStringLiteral("icon"));
    iconView->setFixedSize(42, 36);
    iconView->setAlignment(Qt::AlignCenter);
    const QColor tint = contents.disabledAppearance ? surfaceColors().grey216 : accountBrandColor1();
    const QPixmap icon = tinted(assetImage(iconName(contents.tool.kind)), tint);
    if (!icon.isNull()) iconView->setPixmap(icon.scaled(42, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    iconView->setProperty("tint", tint);
    // Set on the card's parts so that mouse events pass through to the button and a press on the
    // icon or text counts as a tap on the card.
    iconView->setAttribute(Qt::WA_TransparentForMouseEvents);

    if (contents.element.kind == ToolAppearanceDetail::Kind::alert) {
        alertImageView = new QLabel(this);
        alertImageView->setFixedSize(19, 17);
        alertImageView->setPixmap(QPixmap::fromImage(assetImage(QStringLiteral("alert-red-triangle"))).scaled(19, 17, Qt::KeepAspectRatio));
        // Visibility starts from the flag worked out in makeToolButtons and is later switched by
        // the camera observers.
        alertImageView->setVisible(contents.element.flag);
        alertImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else if (contents.element.kind == ToolAppearanceDetail::Kind::pill) {
        pill = new QWidget(this);
        pill->setObjectName(QStringLiteral("pill"));
        pill->setAttribute(Qt::WA_StyledBackground, true);
        pill->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The radius of 12 is half the fixed height of 24, which gives the pill fully round ends.
        pill->setStyleSheet(QStringLiteral("#pill { background: %1; border-radius: 12px; }")
                                .arg((contents.element.flag ? surfaceColors().grey178 : accountBrandColor3()).name()));
        pill->setFixedHeight(24);
        auto* pl = new QHBoxLayout(pill);
        pl->setContentsMargins(12, 0, 12, 0);
        pillLabel = new QLabel(contents.element.text, pill);
        pillLabel->setFont(idiomFont(14, QFont::DemiBold));
        setTextColor(pillLabel, Qt::white);
        pillLabel->setAlignment(Qt::AlignCenter);
        pl->addWidget(pillLabel);
    }

    if (horizontal) {
        // The text column has the stretch and gets what the fixed parts leave. On a card 300 wide,
        // margins of 20 on both sides, the 42 wide icon and the 19 gap leave 199 for text; a pill
        // takes another 8 + 90, leaving 101.
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(20, 0, 20, 0);
        row->setSpacing(0);
        row->addWidget(iconView, 0, Qt::AlignVCenter);
        row->addSpacing(19);
        auto* column = new QVBoxLayout;
        column->setSpacing(1);
        topLabel = new QLabel(contents.text, this);
        topLabel->setFont(idiomFont(14, QFont::DemiBold));
        setTextColor(topLabel, accountBrandColor1());
        bottomLabel = new QLabel(contents.text2, this);
        bottomLabel->setFont(idiomFont(18, QFont::DemiBold));
        setTextColor(bottomLabel, greyAndAlertColors().darkGrey);
        // A detail too long for the card's fixed width takes a second line.
        bottomLabel->setWordWrap(true);
        // Caps the wrapped text at two lines, so with a line spacing of 22 the label is at most 44
        // high and fits the fixed card height along with the title.
        bottomLabel->setMaximumHeight(bottomLabel->fontMetrics().lineSpacing() * 2);
        for (QLabel* l : {topLabel.data(), bottomLabel.data()}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addStretch(1);
        column->addWidget(topLabel);
        column->addWidget(bottomLabel);
        column->addStretch(1);
        row->addLayout(column, 1);
        // An appearance has a single element kind, so a freshly built card has a pill, a triangle
        // or neither, but not both.
        if (pill) {
            pill->setFixedWidth(90);
            row->addSpacing(8);
            row->addWidget(pill, 0, Qt::AlignVCenter);
        } else if (alertImageView) {
            row->addSpacing(8);
            row->addWidget(alertImageView, 0, Qt::AlignVCenter);
        }
    } else {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 27, 12, 19);
        column->setSpacing(0);
        column->addWidget(iconView, 0, Qt::AlignHCenter);
        // The stretch keeps the icon at the top and pushes the element and text to the bottom edge
        // of the 180 high card.
        column->addStretch(1);
        if (alertImageView) column->addWidget(alertImageView, 0, Qt::AlignHCenter);
        if (pill) {
            pill->setMinimumWidth(69);
            column->addWidget(pill, 0, Qt::AlignHCenter);
        }
        column->addSpacing(8);
        // The vertical card has no topLabel; its one text goes in bottomLabel, which is why the
        // refresh methods test the style and each label before writing.
        bottomLabel = new QLabel(contents.text, this);
        bottomLabel->setFont(idiomFont(14, QFont::DemiBold));
        // In this style the disabled look greys the text as well as the icon, while the horizontal
        // branch leaves its text colours unchanged.
        setTextColor(bottomLabel, contents.disabledAppearance ? greyAndAlertColors().mediumGrey : accountBrandColor1());
        bottomLabel->setWordWrap(true);
        bottomLabel->setAlignment(Qt::AlignHCenter);
        bottomLabel->setMaximumHeight(bottomLabel->fontMetrics().lineSpacing() * 2);
        bottomLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(bottomLabel);
    }
}

void ToolButton::installTapAction() {
    QPointer<ToolButton> weak(this);
    // Copied into the handler by value, so the kind and event id stay available without going
    // through the button.
    const Tool tool = contents.tool;
    onTouchUpInside = [weak, tool](UIClosureButton*) {
        if (!weak || !weak->viewController) return;
        auto present = [weak](platform::ui::ViewController* screen) {
            // The screen has already been constructed when this runs. If the button or its
            // controller is gone, nobody else would take it over, so it is deleted here to avoid a
            // leak.
            if (!weak || !weak->viewController) {
                delete screen;
                return;
            }
            weak->viewController->present(screen, true);
        };
        switch (tool.kind) {
        case Kind::templates:
        case Kind::attract:
        case Kind::stickerSet:
            // The three choosers are pushed as cards and not presented, which needs a card
            // container as the host. Under another kind of controller the cast gives null and the
            // tap does nothing.
            if (auto* container = qobject_cast<CardContainerViewController*>(weak->viewController.data())) {
                using Source = ChooserViewController::DataSource;
                const Source source = tool.kind == Kind::templates ? Source::templates
                                      : tool.kind == Kind::attract ? Source::attracts
                                                                    : Source::stickers;
                container->pushCard(new ChooserViewController(tool.eventId, container, source));
            }
            break;
        case Kind::filters:
            present(new FilterOptionsViewController(tool.eventId, false));
            break;
        case Kind::camera:
            present(new CameraSettingsViewController);
            break;
        case Kind::bluetooth:
            present(new TolvaDeviceViewController);
            break;
        case Kind::audio:
            present(new AudioViewController);
            break;
        case Kind::language:
            present(new LanguageViewController);
            break;
        }
    };
}

// Updates the card in place after a camera change, without a rebuild. The triangle is evaluated
// again too, because the shutter check may turn out differently for the new camera.
void ToolButton::refreshCamera() {
    if (contents.style == Style::horizontal && topLabel) topLabel->setText(localizedString(QStringLiteral("Camera")));
    if (bottomLabel) bottomLabel->setText(CurrentCamera::cameraDisplayName());
    if (alertImageView) alertImageView->setVisible(shutterSlow());
}

void ToolButton::refreshBluetooth() {
    // Counts the lights afresh on each notification instead of relying on what the notification
    // carries.
    const QString status = lightStatus();
    if (contents.style == Style::horizontal && topLabel) topLabel->setText(localizedString(QStringLiteral("LED")));
    if (bottomLabel) bottomLabel->setText(status);
}

}  // namespace tolva
