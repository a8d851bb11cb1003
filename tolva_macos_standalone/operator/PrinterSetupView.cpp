/*
 * Shows the device's printers as a column: a header line, a row per printer and a last row that
 * adds one. setup() reads the current settings and _setup() rebuilds the whole content from them,
 * so no row is updated in place. Adding or removing a printer first swaps the content for a
 * spinner, then writes the list into a copy of the settings, makes that copy current and persists
 * it; the spinner stays until setup() runs again. Opening a connected printer's settings hands
 * over the shared record and redraws when that screen goes away.
 */
#include "operator/PrinterSetupView.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "model/Event.h"
#include "model/FirebaseBackedObject.h"
#include "model/Template.h"
#include "widgets/ViewFactory.h"
#include "platform/ui/AlertController.h"
#include "printing/PrinterPickerController.h"
#include "operator/PrinterSettingsViewController.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/ResizableContainerView.h"
#include "widgets/SpinnerView.h"
#include "widgets/UIClosureButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

namespace tolva {

namespace {

QString L(const QString& text) { return localizedString(text); }

const QColor alertRed(0xDE, 0x19, 0x19);

// Replaces whatever the widget showed with a fresh vertical layout. The old
// content goes later: a control of it may be what asked for the change.
QVBoxLayout* emptied(QWidget* widget) {
    // Hidden and detached at once, so the old widgets neither show nor are found by the next call;
    // direct children are enough, as deeper ones go with their parents.
    for (QWidget* child : widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
    // A widget accepts a new layout only after its old one is gone. Nested layouts and spacers are
    // deleted with it.
    delete widget->layout();
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

}  // namespace

PrinterSetupView::PrinterSetupView(platform::ui::ViewController* vc) : vc(vc) {
    // The destructor takes the view out again, so the registration lasts as long as the view does.
    DeviceSettings::observersOfMultipleTypes().addObserver(this);
}

PrinterSetupView::~PrinterSetupView() { DeviceSettings::observersOfMultipleTypes().removeObserver(this); }

bool PrinterSetupView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Catches up on a setup() that came before the view had a parent. The base class has handled
    // the event first, so parentWidget() is the new one.
    if (event->type() == QEvent::ParentChange && parentWidget() && hasPendingSetup) setup();
    return handled;
}

// Without device settings the present content stays as it is. Without a parent the call is just
// remembered, and event() repeats it once a parent is set.
void PrinterSetupView::setup() {
    WLog(QStringLiteral("PrinterSetupView setup()"));
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (!settings) return;
    if (!parentWidget()) {
        hasPendingSetup = true;
        return;
    }
    _setup(AirprintPrinters::of(*settings), *settings);
}

void PrinterSetupView::_setup(const AirprintPrinters::List& printers, const DeviceSettings& settings) {
    WLog(QStringLiteral("PrinterSetupView _setup(), ") + QString::number(printers.size()) + QStringLiteral(" printers"));
    // Cleared here and not in event(), so a retry that finds no settings stays pending for the
    // next change of parent.
    hasPendingSetup = false;
    QVBoxLayout* layout = emptied(this);
    const std::optional<Event> event = Current::event();
    // Without an event the list is empty and the header counts 0/0.
    const std::vector<Template> templates = event ? event->templates() : std::vector<Template>{};

    QString text;
    // Printing turned off wins over an empty list. The rows below are built in either case, so a
    // printer can still be added.
    if (!settings.printingEnabled) {
        text = L(QStringLiteral("Printing is turned off.")) + QLatin1Char(' ') +
               L(QStringLiteral("Connect a printer to turn it on."));
    } else if (printers.empty()) {
        text = L(QStringLiteral("The iOS AirPrint popup will show."));
    } else {
        int setUp = 0;
        for (const Template& t : templates) {
            // Counts templates, not assignments: with five templates, A and B on one connected
            // printer, B on a second and C on an unconnected one, the header reads 2/5.
            const bool prints = t.id && std::any_of(printers.begin(), printers.end(), [&](const auto& p) {
                                    return p->printer && p->templatePrintOptions.contains(*t.id);
                                });
            if (prints) ++setUp;
        }
        // The bold tags make this rich text, so the translated part is escaped to keep a < or & in
        // it from being read as markup.
        text = QStringLiteral("<b>%1/%2 </b>").arg(setUp).arg(templates.size()) +
               L(QStringLiteral("templates are set up to print.")).toHtmlEscaped();
    }
    header_ = ViewFactory::makeLabel(text, Qt::white, idiomFont(18));
    header_->setObjectName(QStringLiteral("header"));
    header_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(header_);
    layout->addSpacing(8);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    layout->addLayout(stack);

    // Sorting a copy keeps the stored order of the printers; the copied pointers still lead to the
    // same records.
    AirprintPrinters::List sorted = printers;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->name.toLower() < b->name.toLower(); });
    // Row and picker callbacks can run after this view has been destroyed, so they hold a weak
    // pointer and test it.
    QPointer<PrinterSetupView> weak(this);
    const auto addRow = [&](PrinterButton* row) {
        auto* container = new ResizableContainerView<PrinterButton>(row, true, true, true, true);
        stack->addWidget(container);
    };
    for (const std::shared_ptr<AirprintPrinter>& printer : sorted) {
        QString subtitle;
        QColor tint = accountBrandColor1();
        QImage icon = assetImage(QStringLiteral("icon-print"));
        if (printer->printer) {
            const std::size_t keys = printer->templatePrintOptions.size();
            // None, up to two and more are worded differently: two assigned templates are listed
            // by name, three give "Prints 3 templates". Names come from the event's templates,
            // sorted, and a name shared by two of them appears once.
            if (keys == 0) {
                subtitle = L(QStringLiteral("Will not be used: no templates assigned"));
            } else if (keys <= 2) {
                QStringList names;
                for (const Template& t : templates)
                    if (t.id && printer->templatePrintOptions.contains(*t.id) && !names.contains(t.name)) names << t.name;
                std::sort(names.begin(), names.end());
                subtitle = L(QStringLiteral("Prints")) + QLatin1Char(' ') + names.join(QStringLiteral(", "));
            } else {
                // QString::arg knows no %d, so the number replaces that mark in the translated
                // text.
                subtitle = L(QStringLiteral("Prints %d templates")).replace(QStringLiteral("%d"), QString::number(keys));
            }
        } else {
            icon = assetImage(QStringLiteral("icon-error"));
            tint = alertRed;
            subtitle = L(QStringLiteral("Not connected")) + QStringLiteral(". ") +
                       L(QStringLiteral("Touch here to connect")) + QStringLiteral(".");
        }
        auto* row = new PrinterButton;
        row->setObjectName(QStringLiteral("printer"));
        // Fixed when the row is built and captured by its tap handler: a connected printer opens
        // its settings, another one opens the picker. A later change takes effect with the next
        // rebuild.
        const bool connected = printer->printer != nullptr;
        row->configure(
            parentWidget(), icon, subtitle, tint, printer->name, connected, true,
            [weak, printer] {
                if (weak) weak->removePrinter(printer);
            },
            [weak, printer, connected](UIClosureButton* control) {
                if (!weak) return;
                if (connected)
                    weak->openPrinterSettings(printer);
                else
                    weak->presentPicker(control);
            });
        addRow(row);
    }
    auto* add = new PrinterButton;
    add->setObjectName(QStringLiteral("addPrinter"));
    add->configure(parentWidget(), assetImage(QStringLiteral("plus-circle")), QString(), accountBrandColor1(),
                   L(QStringLiteral("Add a printer")), false, false, {}, [weak](UIClosureButton* control) {
                       if (weak) weak->presentPicker(control);
                   });
    addRow(add);
}

// The control that was touched is passed on for the picker to be presented from; the outcome comes
// back through addPrinter.
void PrinterSetupView::presentPicker(QWidget* from) {
    QPointer<PrinterSetupView> weak(this);
    PrinterPickerController::present(from, [weak](bool selected, std::shared_ptr<UIPrinter> printer, auto error) {
        if (weak) weak->addPrinter(selected, std::move(printer), std::move(error));
    });
}

void PrinterSetupView::addPrinter(bool userDidSelect, std::shared_ptr<UIPrinter> selected,
                                  std::optional<platform::Error> error) {
    const QString problem = L(QStringLiteral("There was a problem adding the printer, please try again."));
    // A cancelled picker ends here silently, even if it reports an error.
    if (!userDidSelect) return;
    if (!selected) {
        // No printer and no error means there is nothing to tell, so the alert needs an error.
        if (error) showAlert(problem + QStringLiteral("\n\n") + error->localizedDescription());
        return;
    }
    const std::shared_ptr<AirprintPrinter> printer = AirprintPrinter::createPrinter(selected);
    if (!printer) {
        showAlert(problem + QStringLiteral(" ERROR: The uiPrinter URL was nil."));
        return;
    }
    // A copy to work on; it becomes the current settings through setDeviceSettings below.
    std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (settings) {
        AirprintPrinters::List list = AirprintPrinters::of(*settings);
        // A printer that the list already contains is not added a second time, but printing is
        // still turned on.
        if (!printer->isContained(list)) list.push_back(printer);
        settings->printingEnabled = true;
        AirprintPrinters::write(*settings, list);
    }
    // A printer without assignments starts with all templates of the event. The doubled flag comes
    // from the template cache: a cached template marked as doubled gives true, an uncached one
    // false. Existing choices are left alone.
    if (printer->templatePrintOptions.empty()) {
        if (const std::optional<Event> event = Current::event()) {
            const Template::Cache& cache = Template::cache();
            for (const QString& id : event->templateIds) {
                const auto cached = cache.constFind(id);
                const bool doubled = cached != cache.cend() && cached->printsShortestSideDoubled.value_or(false);
                printer->templatePrintOptions[id] = TemplatePrintOptions{doubled};
            }
        }
    }
    setWaitState();
    if (settings) {
        // Written a second time because the print options were filled in after the first write.
        // Then the settings become current and are persisted, in that order.
        AirprintPrinters::write(*settings, AirprintPrinters::of(*settings));
        Current::setDeviceSettings(settings);
        persistChanges(*settings, true);
    }
}

void PrinterSetupView::removePrinter(const std::shared_ptr<AirprintPrinter>& printerToRemove) {
    // The row that holds the caller's reference goes with the wait state.
    const std::shared_ptr<AirprintPrinter> printer = printerToRemove;
    setWaitState();
    std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (!settings) return;
    AirprintPrinters::List list = AirprintPrinters::of(*settings);
    // Compares records by value, so an equal record goes even if it is another object.
    // printingEnabled is not touched: after the last removal the header tells of the AirPrint
    // popup if printing was on.
    std::erase_if(list, [&](const auto& p) { return *p == *printer; });
    AirprintPrinters::write(*settings, list);
    Current::setDeviceSettings(settings);
    persistChanges(*settings, true);
}

// Needs both an event, for its templates, and a controller to present from; otherwise the touch
// does nothing. The screen edits this same record, not a copy.
void PrinterSetupView::openPrinterSettings(const std::shared_ptr<AirprintPrinter>& printer) {
    const std::optional<Event> event = Current::event();
    if (!event || !vc) return;
    auto* screen = new PrinterSettingsViewController(event->templates(), printer);
    QPointer<PrinterSetupView> weak(this);
    screen->onViewWillDisappear = [weak] {
        // By then the screen has handed its settings over for persisting, so the redraw reads the
        // edited state.
        if (weak) weak->setup();
    };
    vc->present(screen, true);
}

// Called from handlers of the very rows it removes, which works because emptied() puts off their
// deletion.
void PrinterSetupView::setWaitState() {
    WLog(QStringLiteral("PrinterSetupView setWaitState()"));
    QVBoxLayout* layout = emptied(this);
    // The label was just scheduled for deletion, so the pointer is dropped with it.
    header_ = nullptr;
    auto* spinner = new SpinnerView(false, QSize(40, 40));
    spinner->setObjectName(QStringLiteral("wait"));
    layout->addWidget(spinner);
}

void PrinterSetupView::showAlert(const QString& message) {
    // Without a controller to present from, the message is dropped.
    if (!vc) return;
    auto* alert = new platform::ui::AlertController(L(QStringLiteral("Error")), message);
    alert->addAction({L(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
    vc->present(alert, true);
}

PrinterButton::PrinterButton(QWidget* parent) : QWidget(parent) {}

// Builds the row's content anew. The icon and subtitle take the tint, and a transparent button
// over the whole row receives the touches, with the delete button above it.
void PrinterButton::configure(QWidget* /*container*/, const QImage& icon, const QString& subtitle, const QColor& tint,
                              const QString& title, bool showsSettings, bool showsDelete,
                              std::function<void()> onDelete, std::function<void(UIClosureButton*)> onTap) {
    QVBoxLayout* outer = emptied(this);
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // Style sheets write the :: of a namespace as two dashes. Naming the class keeps the white box
    // off the labels inside.
    setStyleSheet(QStringLiteral("tolva--PrinterButton { background: white; border-radius: 10px; }"));
    setFixedHeight(72);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 16, 0);
    row->setSpacing(0);
    outer->addLayout(row);

    auto* iconView = new QLabel;
    iconView->setFixedSize(42, 36);
    if (!icon.isNull()) {
        // Treats the icon as a mask: each pixel keeps its alpha and takes the tint's colour, so
        // opaque black becomes solid tint and clear pixels stay clear.
        QImage masked = icon.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < masked.height(); ++y)
            for (int x = 0; x < masked.width(); ++x) {
                QColor c = tint;
                c.setAlpha(qAlpha(masked.pixel(x, y)));
                masked.setPixelColor(x, y, c);
            }
        // Fits the icon inside 42x36 without distortion: a 64x64 one becomes 36x36.
        iconView->setPixmap(QPixmap::fromImage(masked.scaled(42, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    row->addWidget(iconView);
    row->addSpacing(19);

    auto* labels = new QVBoxLayout;
    labels->setSpacing(1);
    auto* subtitleLabel = ViewFactory::makeLabel(subtitle, tint, idiomFont(14, QFont::DemiBold));
    subtitleLabel->setObjectName(QStringLiteral("subtitle"));
    subtitleLabel->setWordWrap(false);
    auto* titleLabel = ViewFactory::makeLabel(title, Qt::black, idiomFont(18, QFont::DemiBold));
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setWordWrap(false);
    labels->addWidget(subtitleLabel);
    labels->addWidget(titleLabel);
    row->addLayout(labels, 1);
    row->addSpacing(16);
    if (showsSettings) {
        auto* settings = ViewFactory::makeLabel(localizedString(QStringLiteral("Settings")), accountBrandColor1(),
                                                idiomFont(16));
        settings->setObjectName(QStringLiteral("settings"));
        row->addWidget(settings);
        row->addSpacing(16);
    }
    // Parented to the row but kept out of its layout, since it has to lie over the labels instead
    // of beside them; its geometry is therefore set by hand.
    tap_ = new UIClosureButton(this);
    tap_->setObjectName(QStringLiteral("tap"));
    tap_->setFlat(true);
    tap_->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    tap_->onTouchUpInside = std::move(onTap);
    if (showsDelete) {
        delete_ = new UIClosureButton;
        delete_->setObjectName(QStringLiteral("delete"));
        delete_->setIcon(QIcon(QPixmap::fromImage(assetImage(QStringLiteral("icon-trash")))));
        delete_->setFixedWidth(41);
        delete_->onTouchUpInside = [onDelete](UIClosureButton*) {
            if (onDelete) onDelete();
        };
        // Adding it to the layout also gives the button its parent, and with that its owner.
        row->addWidget(delete_);
    }
    tap_->setGeometry(rect());
    // The order matters: the tap area goes above the labels, then the delete button above the tap
    // area. The other way round, a touch on the trash icon would count as a tap on the row.
    tap_->raise();
    if (delete_) delete_->raise();
}

void PrinterButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the tap area, so it has to follow each resize here. The test covers a
    // resize before configure() has run.
    if (tap_) tap_->setGeometry(rect());
}

}  // namespace tolva
