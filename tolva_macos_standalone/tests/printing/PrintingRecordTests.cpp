// Printer records, the printer choice by template and the paper choice.

#include "PrintingTestSupport.h"

#include "model/DecodingError.h"
#include "printing/PrintDelegate.h"
#include "printing/PrinterChoice.h"

using namespace printingtest;

namespace {

// Checks how printer records are decoded, encoded and matched to live printers, how printers take
// turns on a template, and how a paper is chosen. The tests build records or stored maps, put them
// in the device settings where the code under test reads them there, and then compare results, in
// places through the log as well. The held printers, the remembered printer address and the print
// delegate are shared state, so within a test the order of calls is part of what is checked.
const QUrl ippA("ipp://printer-a.local:631/ipp/print");
const QUrl ippsA("ipps://printer-a.local:631/ipp/print");

// Entries of extra go in last, and QVariantMap::insert replaces an existing key, so a caller can
// override the name or the address as well as add fields.
QVariantMap stored(QVariantMap extra = {}) {
    QVariantMap d{{"name", "Selphy"}, {"printerUrl", ippA.toString()}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) d.insert(it.key(), *it);
    return d;
}

using PrinterRecords = PrintingTest;

}  // namespace

TEST_F(PrinterRecords, DecodeFallsBackFieldByFieldAndNeedsNameAndAddress) {
    // Four different values, so two sides swapped in decoding would show in the array, which runs
    // top, right, bottom, left.
    const QVariantMap insets{{"insetTop", 1}, {"insetRight", 2}, {"insetBottom", 3}, {"insetLeft", 4}};
    auto full = AirprintPrinter::decode(stored(insets));
    EXPECT_EQ(full->printInsets(), (std::array<qint64, 4>{1, 2, 3, 4}));

    QVariantMap three = insets;
    // One missing inset discards the other three as well. Had they been kept, the sum below would
    // be 1 + 2 + 4 = 7 instead of 0.
    three.remove("insetBottom");
    auto partial = AirprintPrinter::decode(stored(three));
    EXPECT_EQ(partial->insetTop + partial->insetRight + partial->insetLeft + partial->insetBottom, 0);
    EXPECT_FALSE(partial->printInsets());
    EXPECT_EQ(partial->centerBleed, 0);
    EXPECT_TRUE(partial->templatePrintOptions.empty());

    auto options = AirprintPrinter::decode(stored(
        {{"centerBleed", 12.5},
         {"templatePrintOptions", QVariantMap{{"t1", QVariantMap{{"shortestSideDoubled", true}}},
                                               {"t2", QVariantMap{{"shortestSideDoubled", "yes"}}},
                                               {"t3", QVariantMap{}}}}}));
    EXPECT_EQ(options->centerBleed, 12.5);
    ASSERT_EQ(options->templatePrintOptions.size(), 3u);
    EXPECT_TRUE(options->templatePrintOptions["t1"].shortestSideDoubled);
    // The entry stays in the map but its flag falls back to false. QVariant's own conversion would
    // turn the text "yes" into true, so the decoder has to look at the type.
    EXPECT_FALSE(options->templatePrintOptions["t2"].shortestSideDoubled);
    EXPECT_FALSE(options->templatePrintOptions["t3"].shortestSideDoubled);

    // Each pass takes one key out of a fresh map, so the exception can be laid to that key alone.
    for (const char* required : {"name", "printerUrl"}) {
        QVariantMap d = stored();
        d.remove(required);
        EXPECT_THROW(AirprintPrinter::decode(d), DecodingError) << required;
    }
}

TEST_F(PrinterRecords, DecodeBindsAHeldPrinterByExactAddressAndEncodeWritesTheLiveAddress) {
    LogTail log;
    EXPECT_FALSE(AirprintPrinter::decode(stored())->printer);
    EXPECT_EQ(log.count("AirprintPrinter: init from decoder, airprintUrl=ipp://printer-a.local:631/ipp/print"), 1);

    UIPrinterHolder::shared().remember(UIPrinter::make(ippsA, "Selphy"));
    // The held printer differs from the record in its scheme only. Binding compares whole
    // addresses, while createPrinter, tested below, accepts the ipps form.
    EXPECT_FALSE(AirprintPrinter::decode(stored())->printer) << "no ipp/ipps rule when binding";
    UIPrinterHolder::shared().remember(UIPrinter::make(ippA, "Selphy"));
    auto bound = AirprintPrinter::decode(stored());
    ASSERT_TRUE(bound->printer);
    // The log has been read since the start of the test, so a count of 1 also shows that the two
    // earlier decodes bound nothing.
    EXPECT_EQ(log.count("AirprintPrinter: init from UIPrinterHolder"), 1);

    // The live printer now has another address than the decoded one. Encoding must write the live
    // address, so that the next decode starts from ipps.
    bound->printer = UIPrinter::make(ippsA, "Selphy");
    const QVariantMap written = bound->encode();
    EXPECT_EQ(written.value("printerUrl").toString(), ippsA.toString());
    EXPECT_EQ(AirprintPrinter::decode(written)->encodedUrl, ippsA);
    EXPECT_EQ(log.count("AirprintPrinter: encoding with url=ipps://printer-a.local:631/ipp/print"), 1);
}

TEST_F(PrinterRecords, CreatePrinterReusesTheStoredRecordForTheIppsFormOnly) {
    // Within this test the local record hides the helper function of the same name.
    auto stored = record("Selphy", ippA, false);
    loadSettings({stored});
    const AirprintPrinters::List list = AirprintPrinters::current();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list.front(), stored) << "the settings' list holds the very record";

    struct Case {
        QUrl picked;
        bool same;
    };
    // The stored address is the ipp one on port 631. The last three cases change the port, the
    // host and the path in turn, and each must give a new record.
    for (const Case& c : {Case{ippsA, true}, Case{ippA, true}, Case{QUrl("ipps://printer-a.local:632/ipp/print"), false},
                          Case{QUrl("ipps://printer-b.local:631/ipp/print"), false},
                          Case{QUrl("ipp://printer-a.local:631/ipp/other"), false}}) {
        auto picked = UIPrinter::make(c.picked, "picked");
        auto made = AirprintPrinter::createPrinter(picked);
        ASSERT_TRUE(made);
        EXPECT_EQ(made == stored, c.same) << c.picked.toString().toStdString();
        // Reused or new, the record takes the picked printer as its live one, so the stored record
        // itself changes during the loop.
        EXPECT_EQ(made->printer, picked);
    }
    // The pairing of a plain and a secure scheme holds for ipp and ipps, not for http and https.
    EXPECT_FALSE(AirprintPrinter::isSamePrinter(QUrl("http://a/x"), QUrl("https://a/x")));
    EXPECT_FALSE(AirprintPrinter::createPrinter(UIPrinter::make(QUrl("file:///tmp/x"), "not a printer")));
    // One held printer per address, the newest.
    auto again = UIPrinter::make(ippsA, "again");
    AirprintPrinter::createPrinter(again);
    const auto& held = UIPrinterHolder::shared().printers;
    // The first case used a printer with this address too, so 1 means it was replaced. The ipp
    // printer of the second case has another exact address and is not counted.
    EXPECT_EQ(std::count_if(held.begin(), held.end(), [](const auto& p) { return p->rawUrl() == ippsA; }), 1);
    EXPECT_NE(std::find(held.begin(), held.end(), again), held.end());
}

TEST_F(PrinterRecords, BackgroundPrintWithoutALivePrinterAnswersNoPrinter) {
    LogTail log;
    // The outer optional tells whether the callback ran at all, the inner one whether it brought
    // an error. It is checked right after the call, so the answer must come before
    // printInBackground returns.
    std::optional<std::pair<bool, std::optional<platform::Error>>> answer;
    record("Selphy", ippA, false)->printInBackground({QByteArray("x")}, 1, [&](bool done, auto error) {
        answer.emplace(done, error);
    });
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->first);
    EXPECT_EQ(answer->second, AirprintPrinter::error(AirprintPrinter::PrinterError::noPrinter));
    EXPECT_EQ(log.count("AirprintPrinter background print: ERROR, no printer found"), 1);
}

TEST_F(PrinterRecords, TemplatesTakeTurnsOnTheirPrintersByNameWithPeeksThatDoNotAdvance) {
    // B is listed before A to show that the turn goes by name and not by list order. The offline
    // printer's name sorts first, so it would win if connection were ignored, and C serves another
    // template.
    auto b = record("B", QUrl("ipp://b.local/ipp/print"), true, {"t"});
    auto a = record("A", QUrl("ipp://a.local/ipp/print"), true, {"t"});
    auto offline = record("0-offline", QUrl("ipp://c.local/ipp/print"), false, {"t"});
    auto other = record("C", QUrl("ipp://d.local/ipp/print"), true, {"u"});
    const DeviceSettings settings = loadSettings({b, a, offline, other});

    QStringList names;
    for (int i = 0; i < 4; ++i) {
        // The last argument tells whether the choice is remembered. The peek has to come first,
        // because after the remembering call it would already name the following printer.
        const auto peek = printersForTemplate(settings, QStringLiteral("t"), false);
        const auto chosen = printersForTemplate(settings, QStringLiteral("t"), true);
        ASSERT_TRUE(peek && chosen);
        EXPECT_EQ(peek, chosen) << "a peek names the next printer";
        names << chosen->name;
    }
    EXPECT_EQ(names, (QStringList{"A", "B", "A", "B"}));

    // No id: none, the memory kept.
    EXPECT_FALSE(printersForTemplate(settings, std::nullopt, true));
    // The fourth turn was B's, and the call without an id has not moved it.
    EXPECT_EQ(Current::airPrintPrinterUrl(), b->url());
    // The blank one-shot template prints on every live printer; one memory
    // serves all templates, so the turn after B is C's.
    EXPECT_EQ(printersForTemplate(settings, QStringLiteral("create_blank_one_shot"), false), other);
    // Nothing serves: none, the memory emptied.
    EXPECT_FALSE(printersForTemplate(settings, QStringLiteral("none"), true));
    EXPECT_FALSE(Current::airPrintPrinterUrl());
    // A remembered printer that no longer serves: the first by name.
    Current::setAirPrintPrinterUrl(other->url());
    // C is live but does not serve t, so there is no place after it among A and B and the turn
    // starts over at A.
    EXPECT_EQ(printersForTemplate(settings, QStringLiteral("t"), true), a);
}

TEST_F(PrinterRecords, AListWithAnUndecodableEntryIsEmpty) {
    DeviceSettings settings;
    // The first entry is valid, so the empty result shows that one bad entry discards the whole
    // list.
    settings._airPrintPrinters = {stored(), QVariantMap{{"name", "no address"}}};
    LogTail log;
    EXPECT_TRUE(AirprintPrinters::of(settings).empty());
    EXPECT_EQ(log.count("DeviceSettings: ERROR, could not decode printers - "), 1);
}

TEST_F(PrinterRecords, PaperIsTheExactSizeElseTheClosestAspectAndIsRemembered) {
    const auto paper = [](double w, double h) {
        PrintPaper p;
        p.paperSize = QSizeF(w, h);
        return p;
    };
    // Sizes are in points, 72 to the inch: 612 x 792 is 8.5 x 11 inches, 288 x 432 is 4 x 6 and
    // 144 x 432 is 2 x 6.
    const PrintPaper letter = paper(612, 792), fourBySix = paper(288, 432), strip = paper(144, 432), a4 = paper(595, 842);
    PrintDelegate& delegate = PrintDelegate::shared();

    // No settings: a new paper, then whatever was chosen last.
    EXPECT_EQ(delegate.choosePaper({fourBySix}), PrintPaper{});
    loadSettings({record("P", ippA, true)});
    // No guest session: the first offered.
    EXPECT_EQ(delegate.choosePaper({strip, letter}), strip);

    std::optional<Template> current;
    // The hook reads the local variable by reference, so assigning it in the loop below changes
    // the template the delegate sees.
    PrintDelegate::shared().guestSessionTemplate = [&] { return current; };
    struct Case {
        QSizeF size;
        std::vector<PrintPaper> offered;
        PrintPaper expected;
        const char* why;
    };
    // A 4 x 6 template is matched as inches: 4 x 72 = 288 and 6 x 72 = 432. For 1200 x 1800 no
    // paper is exact, and its short to long ratio 0.667 equals that of 288 x 432, against 0.773
    // for letter and 0.333 for the strip. In the last case both papers have the ratio 0.5, so the
    // first one stays.
    const std::vector<Case> cases{
        {{4, 6}, {letter, fourBySix}, fourBySix, "exact, upright"},
        {{6, 4}, {letter, fourBySix}, fourBySix, "exact, turned"},
        {{1200, 1800}, {letter, strip, fourBySix}, fourBySix, "closest aspect"},
        {{1800, 600}, {letter, strip}, strip, "closest aspect, turned"},
        {{1000, 1000}, {paper(100, 200), paper(200, 100)}, paper(100, 200), "a tie keeps the first"},
    };
    for (const Case& c : cases) {
        current = makeTemplate("t", "T", c.size);
        EXPECT_EQ(delegate.choosePaper(c.offered), c.expected) << c.why;
        EXPECT_EQ(delegate.lastPaperUsed, c.expected) << c.why;
    }
    // Nothing offered: the fallback for the size in points; memory unchanged.
    LogTail log;
    current = makeTemplate("t", "T", {4, 6});
    EXPECT_EQ(delegate.choosePaper({}), PrintPaper{});
    EXPECT_EQ(log.count("choosePaper: failing, using UIPrintPaper.bestPaper"), 1);
    EXPECT_EQ(PrintPaper::bestPaperForPageSize({288, 432}, {letter, fourBySix, a4}), fourBySix);
    // Without usable printers the remembered paper comes back unexamined.
    loadSettings({record("P", ippA, false)});
    // This is the choice of the last table case. Neither the letter paper offered now nor the
    // empty paper returned above has taken its place.
    EXPECT_EQ(delegate.choosePaper({letter}), paper(100, 200));
}
