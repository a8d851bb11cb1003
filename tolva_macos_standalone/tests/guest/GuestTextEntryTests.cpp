// The text editor sheet offscreen: its bar buttons, the ways it ends (Done,
// closed by hand, Cancel) and what each hands over, and the event page's
// notes edited through it into the embedded store.
#include "widgets/CardContainerViewController.h"
#include "guest/TextEntryViewController.h"
#include "model/DeviceSettings.h"
#include "model/DeviceSettingsGlobal.h"
#include "model/Event.h"
#include "operator/EventSettingsEventViewController.h"
#include "platform/ui/SheetDismissal.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"
#include "tests/model/RecordTestSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "testsupport/MainLoop.h"
#include "widgets/NavigationController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>

using namespace tolva;
using platform::ui::BarButtonItem;
using platform::ui::PresentationStyle;

namespace {

// Drives the text editor as a presented sheet, ends it through its bar buttons or through events
// sent by hand, and compares the text its block received. The block appends to one list on the
// fixture, so a test that opens several editors must clear the list before each. Button lookups
// start from whatever the root presents at that moment, so they work just while the sheet is up,
// and time has to be advanced after presenting and after ending. The last test takes the longer
// path: from the event page's notes row through the editor to the event cache and then the stored
// document.
class TextEntryTest : public OffscreenScreenTest {
protected:
    // Presents an editor as its callers do: the root of a navigation controller.
    TextEntryViewController* open(const QString& text) {
        // Appending, not overwriting, lets a test tell one hand-over from two, and an empty text
        // from no call at all.
        auto* editor = new TextEntryViewController(text, [this](const QString& t) { handed.push_back(t); });
        auto* nav = new NavigationController(editor);
        root.present(nav, true);
        advance(1);
        return editor;
    }
    QPushButton* barButton(const char* name) const {
        // Looked up afresh on each call, since every case presents a new navigation controller.
        // The result is null once the sheet is gone, so callers that click it at once must do so
        // before ending the editor.
        auto* nav = root.presentedViewController();
        return nav ? nav->view()->findChild<QPushButton*>(QLatin1String(name)) : nullptr;
    }
    std::vector<QString> handed;
};

TEST_F(TextEntryTest, ANewEditorHasCancelAndDoneAndIsAlwaysASheet) {
    TextEntryViewController editor(QString(), nullptr);
    const platform::ui::NavigationItem& item = editor.navigationItem();
    ASSERT_TRUE(item.leftBarButtonItem && item.rightBarButtonItem);
    EXPECT_EQ(item.leftBarButtonItem->systemItem, BarButtonItem::SystemItem::cancel);
    EXPECT_EQ(item.rightBarButtonItem->systemItem, BarButtonItem::SystemItem::done);
    // Both buttons report to the editor itself, so it decides what a tap hands over, whoever
    // presents it.
    EXPECT_EQ(item.leftBarButtonItem->target, &editor);
    EXPECT_EQ(item.rightBarButtonItem->target, &editor);
    EXPECT_TRUE(editor.title().isEmpty());
    // Reading the title and the bar items must not build the view; the editor is still unpresented
    // here.
    EXPECT_FALSE(editor.isViewLoaded());
    // The assigned style is deliberately something else each time: the getter has to answer
    // pageSheet whatever was stored in the field.
    for (const auto style : {PresentationStyle::fullScreen, PresentationStyle::overCurrentContext}) {
        editor.modalPresentationStyle = style;
        EXPECT_EQ(editor.presentationStyle(), PresentationStyle::pageSheet);
    }
    // Its navigation controller takes the editor's style.
    auto* wrapped = new TextEntryViewController(QString(), nullptr);
    // Set before wrapping, so a navigation controller that copied the raw field would report
    // fullScreen below.
    wrapped->modalPresentationStyle = PresentationStyle::fullScreen;
    NavigationController nav(wrapped);
    EXPECT_EQ(nav.presentationStyle(), PresentationStyle::pageSheet);
}

TEST_F(TextEntryTest, EachWayOfEndingHandsOverWhatItShould) {
    enum class End { done, cancel, backdrop, escape };
    // The two optionals each keep "nothing" apart from "empty". Without typed the text is left
    // alone, while an empty one clears it; without handed the block must not run, while an empty
    // one means a single call with an empty text, as in "done emptied".
    const struct {
        const char* what;
        QString start;
        std::optional<QString> typed;  // replaces the whole text
        End end;
        std::optional<QString> handed;
    } cases[] = {
        {"done unchanged", "first notes", std::nullopt, End::done, QString("first notes")},
        {"done edited", "first", QString("line 1\nline 2 \u00e9\u00e8 \U0001F600"), End::done, QString("line 1\nline 2 \u00e9\u00e8 \U0001F600")},
        {"done emptied", "something", QString(), End::done, QString("")},
        {"cancel drops the edit", "kept", QString("typed"), End::cancel, std::nullopt},
        {"closed by hand keeps the edit", "a", QString("swiped text"), End::backdrop, QString("swiped text")},
        {"escape keeps the edit", "a", QString("escaped"), End::escape, QString("escaped")},
        {"long text", "", QString(20000, QChar('x')), End::done, QString(20000, QChar('x'))},
    };
    for (const auto& c : cases) {
        handed.clear();
        // A guarded pointer, because the editor is destroyed within the loop; the same goes for
        // the sheet below.
        QPointer<TextEntryViewController> editor = open(c.start);
        ASSERT_TRUE(editor && editor->textview) << c.what;
        EXPECT_EQ(editor->textview->toPlainText(), c.start) << c.what;
        // Offscreen the application may have no focus window, and then no widget can report focus,
        // so focus counts just when there is one.
        EXPECT_TRUE(editor->textview->hasFocus() || !QApplication::focusWindow()) << c.what;
        if (c.typed) {
            editor->textview->selectAll();
            // Both branches act on the selection made above, so the new text replaces the old: "a"
            // becomes "escaped", not "aescaped".
            if (c.typed->isEmpty()) editor->textview->textCursor().removeSelectedText();
            else editor->textview->insertPlainText(*c.typed);
        }
        // The root presents the navigation controller, not the editor, so this is the object whose
        // end is checked after closing.
        QPointer<platform::ui::ViewController> sheet = root.presentedViewController();
        switch (c.end) {
        case End::done: barButton("rightBarButton")->click(); break;
        case End::cancel: barButton("leftBarButton")->click(); break;
        case End::backdrop: {
            // The parent of the sheet's view is the area around the sheet, which is where a press
            // by hand closes it.
            QWidget* host = sheet->view()->parentWidget();
            // Five pixels in from the left and five up from the bottom, a corner the centred sheet
            // should leave free. The event is sent to the host directly, so no child widget is
            // looked up at that point.
            const QPointF at(5, host->height() - 5);
            QMouseEvent press(QEvent::MouseButtonPress, at, host->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
            QApplication::sendEvent(host, &press);
            break;
        }
        case End::escape: {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, {});
            // Sent to the text view because that is where typing goes, so the key has to close the
            // sheet even while the text is being edited.
            QApplication::sendEvent(editor->textview, &escape);
            break;
        }
        }
        advance(1);
        // Objects released with deleteLater wait for a DeferredDelete event. Delivering those here
        // makes the check on the sheet pointer test its destruction and not the timing of the
        // event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(root.presentedViewController()) << c.what;
        EXPECT_FALSE(sheet) << c.what;
        if (c.handed) {
            // Exactly one call: a Done that handed over on the tap and again on closing would give
            // two.
            ASSERT_EQ(handed.size(), 1u) << c.what;
            EXPECT_EQ(handed.front(), *c.handed) << c.what;
        } else {
            EXPECT_TRUE(handed.empty()) << c.what;
        }
    }
}

TEST_F(TextEntryTest, DoneWithoutABlockOnlyCloses) {
    // The block is null, so Done has to check for it before handing over, and still close the
    // sheet.
    auto* editor = new TextEntryViewController(QString(), nullptr);
    root.present(new NavigationController(editor), true);
    advance(1);
    barButton("rightBarButton")->click();
    advance(1);
    EXPECT_FALSE(root.presentedViewController());
}

TEST_F(TextEntryTest, TheEventPageEditsTheNotesThroughTheEditorAndStoresThem) {
    recordtest::useDefaultCloudApp("textentry");
    Event e;
    e.id = "ev1";
    e.name = "Party";
    e.tenantId = "t1";
    e.galleryId = "g1";
    // The event is cached with no notes set, which is why the editor is expected to open with an
    // empty text further down.
    Event::setCache({{"ev1", e}});
    Current::setDeviceSettings(DeviceSettings{});
    DeviceSettingsGlobal global;
    global.id = DeviceSettingsGlobal::documentId;
    Current::setDeviceSettingsGlobal(global);
    auto* container = new CardContainerViewController(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    QPointer<EventSettingsEventViewController> page = new EventSettingsEventViewController("ev1", container);
    container->pushCard(page);
    advance(0.5);
    // The row is found by its object name, and the button inside it is what opens the editor.
    QWidget* row = page->contentView->findChild<QWidget*>("Notes");
    ASSERT_TRUE(row);
    QPushButton* notesRow = row->findChild<QPushButton*>();
    ASSERT_TRUE(notesRow);
    notesRow->click();
    advance(1);
    // This sheet is presented by the page and not by the fixture's root, so the fixture's button
    // lookup can't be used and the controller is taken from the page.
    auto* nav = qobject_cast<NavigationController*>(page->presentedViewController());
    ASSERT_TRUE(nav);
    auto* editor = qobject_cast<TextEntryViewController*>(nav->topViewController());
    ASSERT_TRUE(editor);
    // The title carries the name of the cached event, "Party", after the field's own.
    EXPECT_EQ(editor->title(), "Notes - Party");
    EXPECT_EQ(editor->text, "");
    editor->textview->setPlainText("Bring the red backdrop");
    nav->view()->findChild<QPushButton*>("rightBarButton")->click();
    advance(1);
    // The cache is checked before the database is read, so this shows that Done updated it without
    // a round trip through the store.
    EXPECT_EQ(Event::cache()["ev1"].notes, std::optional<QString>("Bring the red backdrop"));
    std::optional<QVariantMap> stored;
    Event::database()->collection("events-v1").document("ev1").getDocument([&](const auto& s, const auto&) {
        // A failed read or a missing document becomes an empty map, so the wait below still ends
        // and the comparison of the notes reports the failure. The callback writes to a local, so
        // the test must not go on before it has run.
        stored = s && s->exists() ? s->data() : QVariantMap{};
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored.has_value(); }));
    EXPECT_EQ(stored->value("notes").toString(), "Bring the red backdrop");
    delete container;
}

}  // namespace
