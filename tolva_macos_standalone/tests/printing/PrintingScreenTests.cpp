// The printer settings screen and the printer setup view, offscreen.

#include "PrintingTestSupport.h"

#include "imaging/LocalAssetSeam.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ViewController.h"
#include "operator/PrinterSettingsViewController.h"
#include "operator/PrinterSetupView.h"
#include "widgets/UIClosureButton.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextDocumentFragment>

using namespace printingtest;

namespace {

// Drives the printer settings screen and the printer setup view through their widgets, and checks
// both what they show and what they write to the printer records and device settings. The tests
// put records, and for the setup view an event's templates, into the shared state, open the screen
// on the root controller, then edit or click and let time run with advance before reading the
// results. The settings hold the same record objects as the test, so an edit can be read from
// either side. Where the setup view waits for a stored change, the test reports that change to the
// observers itself.
const QUrl ippA("ipp://a.local/ipp/print");

class PrinterScreens : public ScreenFixture<PrintingTest> {
protected:
    // The lookup set by the thumbnail test refers to a directory local to that test, which is gone
    // by now. It is removed before the base class takes the rest down, so that nothing can call it
    // again.
    void TearDown() override {
        LocalAssetSeam::setLocalUrlLookup({});
        ScreenFixture::TearDown();
    }
    // Presents without animation and then runs half a second, so the caller gets a screen that is
    // already up.
    PrinterSettingsViewController* openSettings(std::vector<Template> templates, std::shared_ptr<AirprintPrinter> p) {
        auto* settings = new PrinterSettingsViewController(std::move(templates), std::move(p));
        root.present(settings, false);
        advance(0.5);
        return settings;
    }
    // Text set from code does not count as typing, so fieldEdited is called by hand to make the
    // screen read the field. Field 0 is the center bleed, 1 the top inset and 4 the left inset.
    void edit(PrinterSettingsViewController* s, int field, const QString& text) {
        s->fields()[std::size_t(field)]->setText(text);
        s->fieldEdited(field);
        advance(0.1);
    }
    // The labels hold rich text. Going through a document fragment drops the markup, so the checks
    // compare words and not styling.
    static QString plain(const QLabel* label) { return QTextDocumentFragment::fromHtml(label->text()).toPlainText(); }
    // Rows are found by their object name. A row without the asked child adds nothing, so the
    // result can be shorter than the number of rows.
    static QStringList rowTexts(PrinterSetupView& view, const char* child) {
        QStringList texts;
        for (QWidget* row : view.findChildren<QWidget*>(QStringLiteral("printer")))
            if (auto* l = row->findChild<QLabel*>(QLatin1String(child))) texts << l->text();
        return texts;
    }
};

}  // namespace

TEST_F(PrinterScreens, SettingsListTemplatesByLowerCasedNameKeepingTies) {
    PrinterSettingsViewController s({makeTemplate("1", "b"), makeTemplate("2", "A"), makeTemplate("3", "a"),
                                     makeTemplate("4", "Strip"), makeTemplate("5", "strip")},
                                    record("P", ippA, true));
    QStringList names;
    for (const Template& t : s.templates()) names << t.name;
    // Lower-cased, "A" equals "a" and "Strip" equals "strip", and each pair keeps its given order.
    // The templates come out as 2, 3, 1, 4, 5.
    EXPECT_EQ(names, (QStringList{"A", "a", "b", "Strip", "strip"}));
}

TEST_F(PrinterScreens, SettingsFieldsStoreIntegersResetOthersAndRefuseValuesOffTheSheet) {
    auto printer = record("P", ippA, true);
    printer->centerBleed = 12.7;
    loadSettings({printer});
    auto* s = openSettings({makeTemplate("t", "Strip", {400, 600})}, printer);
    // The fraction is cut off, not rounded: 12.7 shows as 12.
    EXPECT_EQ(s->fields()[0]->text(), "12");

    struct Case {
        QString text;
        qint64 stored;
        QString shown;
    };
    // A leading plus is accepted and left in the field as typed. Spaces are refused although Qt's
    // own integer conversion would skip them, and the last text has twenty digits, more than a
    // qint64 can hold. Whatever is not an integer stores 0 and also shows 0.
    const std::vector<Case> cases{{"+12", 12, "+12"}, {"7", 7, "7"},        {"1.5", 0, "0"}, {" 3", 0, "0"},
                                  {"3 ", 0, "0"},     {"abc", 0, "0"},      {"+", 0, "0"},   {"-", 0, "0"},
                                  {"", 0, "0"},       {"99999999999999999999", 0, "0"}};
    for (const Case& c : cases) {
        edit(s, 1, c.text);
        EXPECT_EQ(printer->insetTop, c.stored) << c.text.toStdString();
        EXPECT_EQ(s->fields()[1]->text(), c.shown) << c.text.toStdString();
        EXPECT_EQ(AirprintPrinters::current().front()->insetTop, c.stored) << "in the device settings at once";
    }
    // Negative, or at least half the template's short side: refused with a
    // message, the stored value kept.
    edit(s, 4, "9");
    // The template is 400 x 600, so the limit is 400 / 2 = 200. The value 200 itself is refused,
    // and 199, entered after the loop, is the largest one taken.
    for (const QString text : {"-5", "200", "5000"}) {
        edit(s, 4, text);
        EXPECT_EQ(printer->insetLeft, 9) << text.toStdString();
        EXPECT_EQ(s->fields()[4]->text(), "9");
        auto* alert = qobject_cast<platform::ui::AlertController*>(s->presentedViewController());
        ASSERT_TRUE(alert) << text.toStdString();
        EXPECT_EQ(alert->message(), "Please enter a number from 0 to 199.");
        // Closes the message and lets it go before the next pass, which could otherwise find this
        // alert instead of a new one.
        alert->trigger(0);
        advance(0.5);
    }
    edit(s, 4, "199");
    EXPECT_EQ(printer->insetLeft, 199);
}

TEST_F(PrinterScreens, SettingsRowsAssignTemplatesAndTheBleedRedrawsDoubledThumbnails) {
    QTemporaryDir dir;
    QImage preview(40, 60, QImage::Format_RGB32);
    preview.fill(Qt::blue);
    ASSERT_TRUE(preview.save(dir.filePath("t1.png")));
    // Only the first template's preview has a local file. The empty answer for other paths is what
    // leaves the second cell without a thumbnail.
    LocalAssetSeam::setLocalUrlLookup([&](const QString& path) -> std::optional<QUrl> {
        if (path == "gs://t1") return QUrl::fromLocalFile(dir.filePath("t1.png"));
        return std::nullopt;
    });
    Template doubled = makeTemplate("t1", "A", {400, 600});
    doubled.imageStorageUrl = "gs://t1";
    auto printer = record("P", ippA, true);
    // The first template starts out assigned and doubled, the second unassigned, so the two rows
    // cover both starting states.
    printer->templatePrintOptions["t1"] = TemplatePrintOptions{true};
    printer->centerBleed = 4;
    loadSettings({printer});
    auto* s = openSettings({doubled, makeTemplate("t2", "B")}, printer);

    // Two 40x60 copies 4 apart, with the 8-pixel border and shadow.
    ASSERT_TRUE(s->cell(0)->thumbnail);
    // The width is 40 + 4 + 40 = 84 plus 8, the height 60 + 8 = 68. The center bleed is the gap
    // between the copies, so it changes the width only.
    EXPECT_EQ(s->cell(0)->thumbnail->property("sourceSize").toSize(), QSize(84 + 8, 68));
    EXPECT_FALSE(s->cell(1)->thumbnail) << "no preview file";
    // Kept to compare addresses: the same pointer after an edit means that the cell was not built
    // anew.
    const TemplateCell* before = s->cell(0);
    edit(s, 2, "3");
    EXPECT_EQ(s->cell(0), before) << "an inset redraws nothing";
    edit(s, 0, "10");
    EXPECT_EQ(printer->centerBleed, 10);
    // With the bleed at 10 the width becomes 40 + 10 + 40 = 90 plus 8, while the height stays the
    // same.
    EXPECT_EQ(s->cell(0)->thumbnail->property("sourceSize").toSize(), QSize(90 + 8, 68));

    // The switch of an unassigned template assigns it.
    ASSERT_FALSE(printer->templatePrintOptions.contains("t2"));
    s->cell(1)->doubledSwitch->click();
    advance(0.1);
    ASSERT_TRUE(printer->templatePrintOptions.contains("t2"));
    EXPECT_TRUE(printer->templatePrintOptions["t2"].shortestSideDoubled);
    // Assignment and row selection go together, so the click on the switch must also have selected
    // the row.
    EXPECT_TRUE(s->tableview()->selectionModel()->isRowSelected(1, {}));
    // Deselecting keeps the switch; selecting again takes its state.
    s->tableview()->selectionModel()->select(s->tableview()->model()->index(1, 0), QItemSelectionModel::Deselect);
    // Deselecting erases the template's whole entry, its doubled flag included, so the switch is
    // the one place that still has the state.
    EXPECT_FALSE(printer->templatePrintOptions.contains("t2"));
    EXPECT_TRUE(s->cell(1)->doubledSwitch->isOn());
    s->tableview()->selectionModel()->select(s->tableview()->model()->index(1, 0), QItemSelectionModel::Select);
    // The entry was made anew by the selection, so true can only have come from the switch.
    EXPECT_TRUE(printer->templatePrintOptions.at("t2").shortestSideDoubled);

    s->deselectAll();
    EXPECT_TRUE(printer->templatePrintOptions.empty());
    s->selectAll();
    EXPECT_EQ(printer->templatePrintOptions.size(), 2u);
}

TEST_F(PrinterScreens, LeavingSettingsStoresTheDeviceSettingsWhenLoadedAndCallsBackOnce) {
    for (bool loaded : {false, true}) {
        // Clears what an earlier pass or setup left, so that the first pass really runs without
        // device settings.
        Current::setDeviceSettings(std::nullopt);
        auto printer = record("P", ippA, true);
        if (loaded) loadSettings({printer});
        // Started after loadSettings, so that whatever loading writes to the log is not counted as
        // a store.
        LogTail log;
        auto* s = openSettings({}, printer);
        EXPECT_EQ(s->tableview()->rowCount(), 0);
        // Without templates the table has no rows, and selecting all of them must still work.
        s->selectAll();
        int calls = 0;
        s->onViewWillDisappear = [&] { ++calls; };
        s->dismiss(false);
        advance(0.5);
        EXPECT_EQ(calls, 1) << loaded;
        // Leaving the screen writes the device settings once if there are any. Without them
        // nothing is written, yet the callback above still runs.
        EXPECT_EQ(log.count("FirebaseBackedObject<DeviceSettings>"), loaded ? 1 : 0);
    }
}

TEST_F(PrinterScreens, SetupHeaderAndRowsTellWhatWillPrint) {
    // Together the five records cover the row texts: connected with known templates, not
    // connected, more than two templates, a template the event lacks, and none at all.
    auto alpha = record("Alpha", ippA, true, {"t1", "t2"});
    auto beta = record("beta", QUrl("ipp://b.local/ipp/print"), false, {"t1"});
    auto many = record("Many", QUrl("ipp://c.local/ipp/print"), true, {"t1", "x", "y"});
    auto other = record("Other", QUrl("ipp://d.local/ipp/print"), true, {"x"});
    auto none = record("None", QUrl("ipp://e.local/ipp/print"), true);
    loadEvent("ev", {makeTemplate("t1", "T one"), makeTemplate("t2", "Strip"), makeTemplate("t3", "Unused")});

    PrinterSetupView view(&root);
    struct Case {
        bool enabled;
        AirprintPrinters::List printers;
        QString header;
    };
    for (const Case& c :
         {Case{false, {beta}, "Printing is turned off. Connect a printer to turn it on."},
          Case{true, {}, "The iOS AirPrint popup will show."},
          Case{true, {beta, alpha, many, other, none}, "2/3 templates are set up to print."}}) {
        // The settings must be in place before setup, which builds the header and rows from them.
        // The parent is set first too, because without one setup only puts the work off.
        loadSettings(c.printers, c.enabled);
        view.setParent(root.view());
        view.setup();
        ASSERT_TRUE(view.header());
        // In the last case t1 and t2 are assigned to a connected printer and t3 to none, which
        // makes 2 of 3. The ids x and y are not in the event and do not count.
        EXPECT_EQ(plain(view.header()), c.header);
        EXPECT_TRUE(view.findChild<QWidget*>("addPrinter"));
    }
    // The order ignores case, since otherwise "beta" would come after the capitalized names. It
    // also differs from the order in which the records were loaded.
    EXPECT_EQ(rowTexts(view, "title"), (QStringList{"Alpha", "beta", "Many", "None", "Other"}));
    // Alpha's two ids turn into names in sorted order, "Strip" before "T one". Many has three ids
    // and shows a number instead, with x and y included. The one id of Other matches no template
    // of the event, so no name follows the word.
    EXPECT_EQ(rowTexts(view, "subtitle"),
              (QStringList{"Prints Strip, T one", "Not connected. Touch here to connect.", "Prints 3 templates",
                           "Will not be used: no templates assigned", "Prints "}));
    int settingsLabels = 0;
    for (QWidget* row : view.findChildren<QWidget*>("printer")) settingsLabels += row->findChild<QLabel*>("settings") ? 1 : 0;
    EXPECT_EQ(settingsLabels, 4) << "not for the printer that is not connected";

    // A connected row opens its settings; closing them rebuilds the list.
    for (QWidget* row : view.findChildren<QWidget*>("printer"))
        if (row->findChild<QLabel*>("title")->text() == "Alpha") row->findChild<UIClosureButton*>("tap")->click();
    advance(0.5);
    auto* settings = qobject_cast<PrinterSettingsViewController*>(root.presentedViewController());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->printer(), alpha);
    EXPECT_EQ(settings->templates().size(), 3u);
    // Started after the settings screen opened, so the single line counted below comes from the
    // rebuild on closing.
    LogTail log;
    settings->dismiss(false);
    advance(0.5);
    EXPECT_EQ(log.count("PrinterSetupView _setup(), 5 printers"), 1) << "rebuilt";

    // Printing on with printers but no event: 0/0.
    Current::setEventId(std::nullopt);
    view.setup();
    // The five printers and the printing switch are unchanged, so the header keeps its counting
    // form even though there are no templates to count.
    EXPECT_EQ(plain(view.header()), "0/0 templates are set up to print.");
}

TEST_F(PrinterScreens, SetupAddsAPrinterByItsAddressOnceAndRemovesIt) {
    Template a = makeTemplate("A", "A");
    Template b = makeTemplate("B", "B");
    // This template setting must turn up in the new printer's options for B, while A keeps the
    // default.
    b.printsShortestSideDoubled = true;
    loadEvent("ev", {a, b});
    loadSettings({}, false);
    PrinterSetupView view(&root);
    view.setup();
    // Setup was called without a parent and is only noted as pending. Setting the parent below
    // must carry it out with no second call.
    EXPECT_TRUE(view.hasPendingSetup) << "nothing is built before the view has a parent";
    EXPECT_FALSE(view.header());
    view.setParent(root.view());
    EXPECT_TRUE(view.header());

    // Adds a printer as a user would: opens the picker, types the address and accepts. A failing
    // ASSERT leaves only the lambda and requires that it return nothing, so the test itself goes
    // on after it.
    const auto pick = [&](const QString& address) {
        QWidget* add = view.findChild<QWidget*>("addPrinter");
        ASSERT_TRUE(add);
        add->findChild<UIClosureButton*>("tap")->click();
        auto* picker = view.findChild<QDialog*>("PrinterPicker");
        ASSERT_TRUE(picker);
        picker->findChild<QLineEdit*>("address")->setText(address);
        picker->accept();
        advance(0.1);
    };
    {
        // The dialog reads dark on white whatever the screens around it paint.
        root.view()->setStyleSheet(QStringLiteral("color: white; background: black;"));
        view.findChild<QWidget*>("addPrinter")->findChild<UIClosureButton*>("tap")->click();
        auto* picker = view.findChild<QDialog*>("PrinterPicker");
        ASSERT_TRUE(picker);
        const QImage shot = picker->grab().toImage();
        // A point near the corner, clear of the prompt, gives the dialog's background.
        EXPECT_EQ(shot.pixelColor(3, 3), QColor(Qt::white));
        auto* prompt = picker->findChild<QLabel*>();
        ASSERT_TRUE(prompt);
        const QImage text = prompt->grab().toImage();
        int dark = 0;
        // Looks along the middle row of the prompt and counts pixels with a lightness below 100 of
        // 255. Letters cover only part of that row, so a few dark pixels are enough to show dark
        // text.
        for (int x = 0; x < text.width(); ++x) dark += text.pixelColor(x, text.height() / 2).lightness() < 100;
        EXPECT_GT(dark, 5) << "the prompt is not dark on the dialog";
        picker->reject();
        root.view()->setStyleSheet(QString());
        // Carries out pending deleteLater calls now, so that a closed picker still waiting for
        // deletion is not found by name in place of the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        advance(0.1);
    }
    pick("ipp://localhost:8631/ipp/print");
    EXPECT_TRUE(view.findChild<QWidget*>("wait")) << "waits for the stored change";
    AirprintPrinters::List stored = AirprintPrinters::current();
    // The new record is in the settings at once, before the observers hear of it. Adding it has
    // also turned printing on and assigned both templates of the event.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(Current::deviceSettings()->printingEnabled);
    EXPECT_FALSE(stored.front()->templatePrintOptions.at("A").shortestSideDoubled);
    EXPECT_TRUE(stored.front()->templatePrintOptions.at("B").shortestSideDoubled);
    // Reports the stored change, which ends the wait. The rebuilt header then counts A and B, both
    // served by the new printer.
    DeviceSettings::tellObserversDataDidUpdate({}, {});
    EXPECT_FALSE(view.findChild<QWidget*>("wait"));
    EXPECT_EQ(plain(view.header()), "2/2 templates are set up to print.");

    pick("ipps://localhost:8631/ipp/print");
    EXPECT_EQ(AirprintPrinters::current().size(), 1u) << "the ipps form is the same printer";
    DeviceSettings::tellObserversDataDidUpdate({}, {});
    // This text gives no usable printer address, so nothing is added and the reason is appended to
    // the general message.
    pick("not an address");
    auto* alert = qobject_cast<platform::ui::AlertController*>(root.presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(),
              "There was a problem adding the printer, please try again. ERROR: The uiPrinter URL was nil.");
    alert->trigger(0);
    advance(0.5);

    DeviceSettings::tellObserversDataDidUpdate({}, {});
    // One printer is stored, so the first row found is the one to delete. The settings are read
    // straight after the click, with no report to the observers in between.
    view.findChild<QWidget*>("printer")->findChild<UIClosureButton*>("delete")->click();
    EXPECT_TRUE(AirprintPrinters::current().empty());
}
