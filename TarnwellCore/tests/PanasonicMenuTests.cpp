// The camera's menu from all-menu and current-menu documents (the TZ91
// session's and small made-up ones), the menu-backed property values and the
// display texts. The menu set lives on one queue; every test works on it.

#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "TarnwellCore/Panasonic/PanasonicDeviceMenuSet.h"
#include "TarnwellCore/Panasonic/PanasonicLocalization.h"
#include "TarnwellCore/Panasonic/PanasonicMenuItemId.h"
#include "testsupport/TestEnvironment.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"
#include "testsupport/panasonic/PanasonicHTTPCameraSimulator.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
namespace V = TarnwellCore::PanasonicMenuValues;
using Exposure = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;

namespace {

// Two menus with an overridden setting, a burst sub-group and a title list.
const QByteArray madeUpMenu = R"(<camrply><result>ok</result><menuset>
<photosettings><menu>
  <item id="menu_item_id_afmode" title_id="t_af_old" func_type="select"><group>
    <item id="af_1" title_id="t_1" cmd_mode="setsetting" cmd_type="afmode" cmd_value="1area"/></group></item>
  <item id="menu_item_id_quality" title_id="t_q" func_type="select"><group></group><menu>
    <item id="q_fine" title_id="t_fine" cmd_mode="setsetting" cmd_type="quality" cmd_value="fine"/></menu></item>
  <item id="broken" title_id="t_b"><group/></item>
</menu></photosettings>
<qmenu2><menu>
  <item id="menu_item_id_afmode" title_id="t_af" func_type="select"><group>
    <item id="af_225" title_id="t_225" cmd_mode="setsetting" cmd_type="afmode" cmd_value="225area"/>
    <item id="af_face" title_id="t_face" cmd_mode="setsetting" cmd_type="afmode" cmd_value="facedetection"/></group></item>
  <item id="menu_item_id_drivemode" title_id="t_drive" func_type="select"><group>
    <item id="d_1" title_id="t_single" cmd_mode="setsetting" cmd_type="drivemode" cmd_value="normal"/>
    <item id="d_burst" title_id="t_burst" func_type="select" cmd_mode="setsetting" cmd_type="drivemode" cmd_value="burst"><group>
      <item id="d_burst_h" title_id="t_h" cmd_mode="setsetting" cmd_type="drivemode" cmd_value="burst" cmd_value2="h"/>
      <item id="d_burst_m" title_id="t_m" cmd_mode="setsetting" cmd_type="drivemode" cmd_value="burst" cmd_value2="m"/>
      <item id="d_burst_l" title_id="t_l" cmd_mode="setsetting" cmd_type="drivemode" cmd_value="burst" cmd_value2="l"/>
    </group></item>
    <item id="d_no_value" title_id="t_x" cmd_mode="setsetting" cmd_type="drivemode"/></group></item>
  <item id="menu_item_id_exposure2" title_id="t_ec" func_type="select"><group>
    <item id="ec_m" title_id="t_m43" cmd_mode="setsetting" cmd_type="exposure" cmd_value="-4/3"/>
    <item id="ec_0" title_id="t_0" cmd_mode="setsetting" cmd_type="exposure" cmd_value="0"/></group></item>
</menu></qmenu2>
<titlelist><language code="en"><title id="t_af">AF Mode</title><title id="t_burst">Burst</title><title id="x"/></language>
<language><title id="t_af">none</title></language></titlelist>
</menuset></camrply>)";

// Keeps a menu set together with the serial queue it was built for. run() hands its body to that
// queue and waits, so the expectations inside are finished before the test goes on, and changes
// made in one run() are what the next one starts from.
struct OnQueue {
    platform::DispatchQueuePtr queue = platform::DispatchQueue::serial("panasonic-menu-tests");
    std::shared_ptr<PanasonicDeviceMenuSet> set;
    // The queue has a default initializer and so exists before this body passes it on. fromData
    // gives null for an unusable document, which is why the tests assert set before they call
    // run(), where it is dereferenced.
    explicit OnQueue(const QByteArray& allmenu) { set = PanasonicDeviceMenuSet::fromData(allmenu, queue); }
    template <class F>
    void run(F&& f) {
        queue->sync([&] { f(*set); });
    }
};

// Reduces choices to their value keys so that a whole list can be compared at once. A missing list
// and an empty list both come out empty here; a test that must tell them apart has to look at
// offeredChoices() itself.
QStringList keys(const std::optional<QList<PanasonicChoicePtr>>& choices) {
    QStringList result;
    if (choices)
        for (const auto& c : *choices) result << c->valueKey();
    // Expected lists must be written in sorted order, not menu order: the made-up menu has burst
    // h, m, l, but the comparison needs "burst-h", "burst-l", "burst-m".
    result.sort();
    return result;
}

}  // namespace

// Works in two steps on one set: first the state the all-menu document alone gives, then the state
// after a current-menu document has been applied to it.
TEST(PanasonicMenu, TheRecordedAllMenuBuildsSettingsChoicesAndSubGroups) {
    OnQueue m(panasonicsim::fixture("tz91-allmenu.xml"));
    ASSERT_TRUE(m.set);
    // An ASSERT in such a lambda leaves the lambda and not the test, so code after run() still
    // executes when one fails.
    m.run([](PanasonicDeviceMenuSet& set) {
        const auto& settings = set.settings();
        for (const char* id : {"menu_item_id_drivemode", "menu_item_id_afmode", "menu_item_id_exposure3", "menu_item_id_crtv_ctrl"})
            EXPECT_TRUE(settings.count(id)) << id;
        const auto drive = settings.at("menu_item_id_drivemode");
        // A value key is the command's first value, joined by a hyphen to the second if there is
        // one: cmd_value "burst" with cmd_value2 "h" gives "burst-h".
        for (const char* key : {"normal", "burst-h", "burst-m", "burst-l", "4k_photo-burst", "selftimer-2sec"})
            EXPECT_TRUE(drive->allChoicesByValue().count(key)) << key;
        // An entry that opens a sub-group is not a choice itself. Its children take its place, and
        // its id is kept with its value among the consumed ids, so that a later current-menu line
        // naming that id can still be matched to a child.
        EXPECT_FALSE(drive->allChoicesByValue().count("burst"));
        EXPECT_EQ(drive->consumedSettingIdValues().at("menu_item_id_burst"), "burst");
        EXPECT_EQ(drive->allChoicesByValue().at("burst-h")->parentChoice()->id(), "menu_item_id_burst");
        // The set keeps its own index from a consumed id to the setting that took it in. The
        // comparison is of pointers, so it must be the very same setting object.
        EXPECT_EQ(set.consumedSettingIds().at("menu_item_id_burst"), drive);
        // Before any current-menu document: drive mode offers all, the others nothing.
        EXPECT_EQ(keys(drive->offeredChoices()).size(), qsizetype(drive->allChoicesByValue().size()));
        // keys() would also be empty for a missing list, so this says that nothing is offered, not
        // which of the two forms is returned.
        EXPECT_TRUE(keys(settings.at("menu_item_id_afmode")->offeredChoices()).isEmpty());
        EXPECT_FALSE(settings.at("menu_item_id_afmode")->currentValue());
        // Guards the dereference in the next expectation; a document without a title list leaves
        // the map unset.
        ASSERT_TRUE(set.languageMap());
        EXPECT_EQ(set.languageMap()->at("en").at("title_exposure3"), "Exposure Comp.");
        EXPECT_TRUE(set.enabledSettingIds().isEmpty());
    });
    // Continues with the set as the block above left it; the update runs on the set's queue like
    // every other access.
    m.run([](PanasonicDeviceMenuSet& set) {
        set.update(panasonicsim::fixture("tz91-curmenu.xml"));
        const auto af = set.settings().at("menu_item_id_afmode");
        ASSERT_TRUE(af->currentValue());
        // The current value is one of the setting's choice objects and not a bare string, hence
        // the check through valueKey().
        EXPECT_EQ(af->currentValue()->valueKey(), "pinpoint");
        EXPECT_TRUE(af->enabled());
        EXPECT_TRUE(set.enabledSettingIds().contains("menu_item_id_afmode"));
        EXPECT_FALSE(set.enabledSettingIds().contains("menu_item_id_crtv_ctrl"));
        // "custom_multi" opens a sub-group; its current-menu line names "center" without "active".
        EXPECT_TRUE(keys(af->offeredChoices()).contains("49area"));
        // The key is put together from the sub-group's own value and the value on its current-menu
        // line: "custom_multi" and "center" give "custom_multi-center". The sibling "vertical" is
        // not named there and so is not offered.
        EXPECT_TRUE(keys(af->offeredChoices()).contains("custom_multi-center"));
        EXPECT_FALSE(keys(af->offeredChoices()).contains("custom_multi-vertical"));
        // The camera's scene guide is switched off with a current value.
        EXPECT_FALSE(set.settings().at("menu_item_id_scn_gid")->enabled());
        // Being enabled and having a current value are independent: a setting that is switched off
        // still reports its value.
        EXPECT_EQ(set.settings().at("menu_item_id_scn_gid")->currentValue()->valueKey(), "night");
    });
}

// Each update below builds on the state left by the one before, so the order of the blocks
// matters. The end of the test cuts pieces out of the made-up document to find which parts a set
// cannot do without.
TEST(PanasonicMenu, MadeUpMenusOverrideRequireBothMenusAndFollowTheActiveRule) {
    OnQueue m(madeUpMenu);
    ASSERT_TRUE(m.set);
    m.run([](PanasonicDeviceMenuSet& set) {
        const auto& settings = set.settings();
        // This item has an empty group and no func_type, and gives no setting. The quality item
        // has an empty group too, but with func_type, and is kept with no choices.
        EXPECT_FALSE(settings.count("broken"));
        // qmenu2's setting wins, in the settings and in the index.
        const auto af = settings.at("menu_item_id_afmode");
        // The same id is titled "t_af_old" in photosettings, so the title tells which of the two
        // definitions was kept.
        EXPECT_EQ(af->titleId(), "t_af");
        EXPECT_EQ(set.allItemsById().at("menu_item_id_afmode"), af);
        EXPECT_TRUE(settings.at("menu_item_id_quality")->allChoices().isEmpty());  // an empty group, its menu unread
        const auto drive = settings.at("menu_item_id_drivemode");
        // Of the three entries in the drive group, "normal" is a choice, d_burst is replaced by
        // its three children, and d_no_value is dropped because it has no cmd_value.
        EXPECT_EQ(keys(drive->offeredChoices()), (QStringList{"burst-h", "burst-l", "burst-m", "normal"}));
        // The second language element has no code attribute and is left out, so its "none" does
        // not replace "AF Mode". Title "x" has no text and is left out of the "en" map.
        EXPECT_EQ(set.languageMap()->size(), 1u);
        EXPECT_FALSE(set.languageMap()->at("en").count("x"));

        // Mixes the forms a line can take: a setting with its value, a plain choice, a setting
        // without a value, a consumed sub-group id with a child's value, and a setting with a
        // value but no "enable".
        set.update(QByteArray(R"(<r><menuinfo><a>
            <item id="menu_item_id_afmode" enable="yes" value="225area"/>
            <item id="af_225" enable="yes"/><item id="af_face" enable="Yes"/>
            <item id="menu_item_id_drivemode" enable="yes"/>
            <item id="d_burst" value="m" active="yes"/>
            <item id="menu_item_id_exposure2" value="-4/3"/>
          </a></menuinfo></r>)"));
        EXPECT_EQ(set.enabledSettingIds(), (QStringList{"menu_item_id_afmode", "menu_item_id_drivemode"}));
        // The match on "yes" is exact: af_face says "Yes" and is therefore not offered.
        EXPECT_EQ(keys(af->offeredChoices()), QStringList{"225area"});
        EXPECT_EQ(af->currentValue()->valueKey(), "225area");
        // d_burst is a consumed id standing for "burst"; its line carries "m" and is active, so
        // the current choice becomes "burst-m".
        EXPECT_EQ(drive->currentValue()->valueKey(), "burst-m");
        EXPECT_EQ(settings.at("menu_item_id_exposure2")->currentValue()->valueKey(), "-4/3");
        EXPECT_FALSE(settings.at("menu_item_id_exposure2")->enabled());  // no "enable": unchanged

        // An inactive sub-group line must not move the current value, so drive mode stays at
        // "burst-m" instead of going to "burst-h". A setting line with a value that matches no
        // choice clears the current value.
        set.update(QByteArray(R"(<r><menuinfo><a><item id="d_burst" value="h" active="no"/>
            <item id="menu_item_id_afmode" value="none-such"/></a></menuinfo></r>)"));
        EXPECT_EQ(drive->currentValue()->valueKey(), "burst-m");
        EXPECT_FALSE(af->currentValue());
        // The list of enabled ids follows the latest menu document, which has no "enable" at all,
        // while the setting's own flag lasts until a line changes it; the check of af->enabled()
        // below still holds.
        EXPECT_TRUE(set.enabledSettingIds().isEmpty());

        // Neither a document without menuinfo nor a missing document may take the enabled flag
        // away.
        set.update(QByteArray("<r><other/></r>"));
        set.update(std::nullopt);
        EXPECT_TRUE(af->enabled());

        // Hiding makes offeredChoices() return no list at all, not an empty one, so the optional
        // is tested directly and not through keys().
        set.setHideEnabledChoices(af, true);
        EXPECT_FALSE(af->offeredChoices());
        // Sets the value without a document from the camera. The choice has to belong to the
        // setting: the AF choice passed next is ignored and "burst-l" stays.
        set.updateCurrentValue(drive, drive->allChoicesByValue().at("burst-l"));
        EXPECT_EQ(drive->currentValue()->valueKey(), "burst-l");
        set.updateCurrentValue(drive, af->allChoicesByValue().at("225area"));  // not a drive-mode choice
        EXPECT_EQ(drive->currentValue()->valueKey(), "burst-l");
        // The text is the choice id, then the command mode with its type, first value and second
        // value in parentheses.
        EXPECT_EQ(drive->allChoicesByValue().at("burst-h")->description(), "d_burst_h: setsetting(drivemode, burst, h)");
    });
    // Each variant is edited in its own copy, so the shared document stays intact for the other
    // tests.
    QByteArray noQuick = madeUpMenu;
    noQuick.replace("<qmenu2><menu>", "<qmenu2><menu><item/></menu><menu>");
    // Only the first "menu" of qmenu2 counts, and its one item makes no setting.
    EXPECT_FALSE(PanasonicDeviceMenuSet::fromData(noQuick, nullptr));
    QByteArray emptyQuick = madeUpMenu;
    // 14 is the length of "<qmenu2><menu>", so start lies just behind the opening tags and the
    // removal leaves an empty menu element in place.
    const auto start = emptyQuick.indexOf("<qmenu2><menu>") + 14, end = emptyQuick.indexOf("</menu></qmenu2>");
    emptyQuick.remove(start, end - start);
    EXPECT_FALSE(PanasonicDeviceMenuSet::fromData(emptyQuick, nullptr));
    QByteArray noTitles = madeUpMenu;
    // 12 is the length of "</titlelist>"; adding it makes the removed range include the closing
    // tag.
    noTitles.remove(noTitles.indexOf("<titlelist>"), noTitles.indexOf("</titlelist>") + 12 - noTitles.indexOf("<titlelist>"));
    // Titles are optional: the set is still built, only without a map. An empty title list, tried
    // next, gives a map that exists but has no entries.
    EXPECT_FALSE(PanasonicDeviceMenuSet::fromData(noTitles, nullptr)->languageMap());
    QByteArray emptyTitles = madeUpMenu;
    emptyTitles.replace(emptyTitles.mid(emptyTitles.indexOf("<titlelist>"),
                                        emptyTitles.indexOf("</titlelist>") + 12 - emptyTitles.indexOf("<titlelist>")),
                        "<titlelist/>");
    EXPECT_TRUE(PanasonicDeviceMenuSet::fromData(emptyTitles, nullptr)->languageMap()->empty());
    EXPECT_FALSE(PanasonicDeviceMenuSet::fromData(QByteArray("<r/>"), nullptr));
    EXPECT_FALSE(PanasonicDeviceMenuSet::fromData(std::nullopt, nullptr));
}

// Checks the conversions in both directions: menu item to property and back, then menu text to
// property value and back. Several answers depend on what the camera's menu offers, which is why
// some calls take a set or a list of choices.
TEST(PanasonicMenu, MenuItemsAndTheirValues) {
    EXPECT_EQ(panasonicMenuItemIdFromRawValue("menu_item_id_4kcrop"), PanasonicMenuItemId::fourKCrop);
    // Ids are matched with regard to case; the made-up menu's spelling has a small "q".
    EXPECT_FALSE(panasonicMenuItemIdFromRawValue("menu_item_id_Quality"));
    EXPECT_EQ(V::propertyIdentifier(PanasonicMenuItemId::exposure2), TWLPropertyIdentifier::ExposureCompensation);
    EXPECT_FALSE(V::propertyIdentifier(PanasonicMenuItemId::quality));
    EXPECT_EQ(V::menuItem(TWLPropertyIdentifier::ISOSpeed, nullptr), PanasonicMenuItemId::sensitivity);
    // Exposure compensation can be menu item exposure2 or exposure3, so without a menu set there
    // is no answer. ISO needs no set.
    EXPECT_FALSE(V::menuItem(TWLPropertyIdentifier::ExposureCompensation, nullptr));
    EXPECT_FALSE(V::menuItem(TWLPropertyIdentifier::Aperture, nullptr));

    // The made-up menu has exposure2 and the recorded one exposure3, so the same question must
    // give different items.
    OnQueue made(madeUpMenu), recorded(panasonicsim::fixture("tz91-allmenu.xml"));
    made.run([](PanasonicDeviceMenuSet& set) {
        EXPECT_EQ(V::menuItem(TWLPropertyIdentifier::ExposureCompensation, &set), PanasonicMenuItemId::exposure2);
        const auto af = set.settings().at("menu_item_id_afmode");
        const auto all = af->allChoices();
        // AF value 2 stands for both "225area" and "49area". The offered choices decide: this menu
        // has "225area", while with no list or an empty one the result falls back to "49area".
        EXPECT_EQ(V::afSystemRawValue(2, all), "225area");
        EXPECT_EQ(V::afSystemRawValue(2, std::nullopt), "49area");
        EXPECT_EQ(V::panasonicRawValue(QVariant(2), TWLPropertyIdentifier::AFSystem, QList<PanasonicChoicePtr>{}), "49area");
    });
    recorded.run([](PanasonicDeviceMenuSet& set) {
        EXPECT_EQ(V::menuItem(TWLPropertyIdentifier::ExposureCompensation, &set), PanasonicMenuItemId::exposure3);
    });

    // Text to value.
    EXPECT_EQ(V::universalValue(PanasonicMenuItemId::afMode, "49area"), QVariant::fromValue(qulonglong(2)));
    // Two texts lead to the same number, so the way back from 2 cannot be settled without the
    // choices.
    EXPECT_EQ(V::universalValue(PanasonicMenuItemId::afMode, "225area"), QVariant::fromValue(qulonglong(2)));
    EXPECT_EQ(V::universalValue(PanasonicMenuItemId::whiteBalance, "white_set3"), QVariant::fromValue(qulonglong(23)));
    EXPECT_EQ(V::universalValue(PanasonicMenuItemId::focusMode, "aff"), QVariant::fromValue(qulonglong(5)));
    // A text that is not known, here because of its capital letter, gives an invalid QVariant and
    // not a zero.
    EXPECT_FALSE(V::universalValue(PanasonicMenuItemId::driveMode, "Normal").isValid());
    EXPECT_FALSE(V::universalValue(PanasonicMenuItemId::quality, "fine").isValid());
    // Exposure values travel as shared pointers to the base class. A failed conversion leaves a
    // null pointer, which the cast passes on, so the assertion catches both a missing value and a
    // wrong class. The table below reuses ec and iso.
    const auto ec = V::universalValue(PanasonicMenuItemId::exposure3, "-4/3").value<Exposure>();
    ASSERT_TRUE(std::dynamic_pointer_cast<Exvara::TWLExposureCompensationValue>(ec));
    const auto iso = V::universalValue(PanasonicMenuItemId::sensitivity, "i_iso").value<Exposure>();
    ASSERT_TRUE(std::dynamic_pointer_cast<Exvara::TWLISOValue>(iso));

    // Value to text.
    struct Case {
        QVariant value;
        TWLPropertyIdentifier property;
        QStringList offered;  // value keys of offered choices; empty: none offered
        // No value means that the conversion must give no text.
        std::optional<QString> text;
    };
    // The first two rows show the effect of the offer: 109 becomes "burst_1-sh1" when that is
    // offered and "burst-sh" when it is not. The rows without text cover unknown numbers, a
    // negative one, a string in place of a number, and an exposure compensation object passed for
    // ISO.
    const Case cases[] = {
        {109, TWLPropertyIdentifier::DriveMode, {"burst_1-sh1", "normal"}, "burst_1-sh1"},
        {109, TWLPropertyIdentifier::DriveMode, {"normal"}, "burst-sh"},
        {103, TWLPropertyIdentifier::DriveMode, {}, "burst-l"},
        {111, TWLPropertyIdentifier::DriveMode, {}, "4k_photo-start_stop"},
        {202, TWLPropertyIdentifier::DriveMode, {}, "selftimer-10sec3shot"},
        {100, TWLPropertyIdentifier::DriveMode, {}, std::nullopt},
        {8, TWLPropertyIdentifier::WhiteBalance, {}, std::nullopt},
        {23, TWLPropertyIdentifier::WhiteBalance, {}, "white_set3"},
        {5, TWLPropertyIdentifier::FocusMode, {}, "aff"},
        {2, TWLPropertyIdentifier::FocusMode, {}, "afs"},
        {1, TWLPropertyIdentifier::FocusMode, {}, std::nullopt},
        {2, TWLPropertyIdentifier::ISOSpeed, {}, std::nullopt},
        {-1, TWLPropertyIdentifier::WhiteBalance, {}, std::nullopt},
        {QVariant("afs"), TWLPropertyIdentifier::FocusMode, {}, std::nullopt},
        {QVariant::fromValue(ec), TWLPropertyIdentifier::ExposureCompensation, {}, "-4/3"},
        {QVariant::fromValue(iso), TWLPropertyIdentifier::ISOSpeed, {}, "i_iso"},
        {QVariant::fromValue(ec), TWLPropertyIdentifier::ISOSpeed, {}, std::nullopt},
        {3, TWLPropertyIdentifier::ColorTone, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        QList<PanasonicChoicePtr> offered;
        for (const QString& key : c.offered) {
            // Undoes the joining of a value key: "burst_1-sh1" splits into cmd_value "burst_1" and
            // cmd_value2 "sh1", while "normal" has one part and gets no cmd_value2. A key with a
            // second hyphen would lose its tail here.
            const QStringList parts = key.split('-');
            QByteArray xml = "<item id=\"" + key.toUtf8() + "\" title_id=\"t\" cmd_mode=\"m\" cmd_type=\"t\" cmd_value=\"" +
                             parts[0].toUtf8() + "\"" + (parts.size() > 1 ? " cmd_value2=\"" + parts[1].toUtf8() + "\"" : "") + "/>";
            const auto document = TWLXMLDocument::parse(xml);
            offered << PanasonicDeviceMenuItemGroupChoice::fromElement(document->root(), nullptr);
        }
        // An empty list in the table is passed as no list at all; the case of a list that is
        // present but empty is covered by the AF expectation further up.
        EXPECT_EQ(V::panasonicRawValue(c.value, c.property, c.offered.isEmpty() ? std::nullopt : std::optional(offered)), c.text)
            << c.value.toString().toStdString() << " for " << int(c.property);
    }
}

// Names and values are looked up separately, and both lookups may give nothing. The expectations
// pair known values with neighbours that must have no text.
TEST(PanasonicMenu, DisplayTexts) {
    using namespace PanasonicLocalization;
    EXPECT_FALSE(localizedDisplayName(TWLPropertyIdentifier::ISOSpeed));
    EXPECT_FALSE(localizedDisplayName(TWLPropertyIdentifier::ExposureCompensation));
    EXPECT_TRUE(localizedDisplayName(TWLPropertyIdentifier::LensStatus));
    // In line with the conversion table above, where focus mode 2 is "afs" and 1 has no text.
    EXPECT_EQ(localizedDisplayValue(QVariant(2), TWLPropertyIdentifier::FocusMode), "AFS");
    EXPECT_FALSE(localizedDisplayValue(QVariant(1), TWLPropertyIdentifier::FocusMode));
    // The number of shots is printed as it stands, with no lower limit, so a negative count keeps
    // its sign.
    EXPECT_EQ(localizedDisplayValue(QVariant(250), TWLPropertyIdentifier::ShotsAvailable), "250");
    EXPECT_EQ(localizedDisplayValue(QVariant(-3), TWLPropertyIdentifier::ShotsAvailable), "-3");
    // The string "1" is refused although QVariant could convert it to a number, and although the
    // number 1 has a text for this property.
    EXPECT_FALSE(localizedDisplayValue(QVariant("1"), TWLPropertyIdentifier::LensStatus));
    EXPECT_EQ(localizedDisplayValue(QVariant(0), TWLPropertyIdentifier::LensStatus), "No Lens");
    EXPECT_EQ(localizedDisplayValue(QVariant(1), TWLPropertyIdentifier::LensStatus), "Lens Attached");
    EXPECT_EQ(localizedDisplayValue(QVariant(2), TWLPropertyIdentifier::LightMeterStatus), "Beyond bounds");
    EXPECT_EQ(localizedDisplayValue(QVariant(4), TWLPropertyIdentifier::AutoExposureMode), "Manual");
    EXPECT_FALSE(localizedDisplayValue(QVariant(12), TWLPropertyIdentifier::AutoExposureMode));
    EXPECT_FALSE(localizedDisplayValue(QVariant(-1), TWLPropertyIdentifier::FocusMode));
    // Zero is a real battery level with its own text and must not be treated as a missing value; 5
    // has no text.
    EXPECT_TRUE(localizedDisplayValue(QVariant(0), TWLPropertyIdentifier::BatteryLevel));
    EXPECT_FALSE(localizedDisplayValue(QVariant(5), TWLPropertyIdentifier::BatteryLevel));
    EXPECT_FALSE(localizedDisplayValue(QVariant(1), TWLPropertyIdentifier::WhiteBalance));
}
