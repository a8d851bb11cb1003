#pragma once
// Printing tests: a fresh context with manual time and logging on, device
// settings with printer records, and a guest media producer with a plain
// collage that renders its prints as the program does.

#include "tests/model/ModelStoreSupport.h"
#include "guest/GuestPrint.h"
#include "tests/widgets/UiTestSupport.h"
#include "services/AppContext.h"
#include "model/Event.h"
#include "model/Template.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Folders.h"
#include "printing/AirprintPrinters.h"
#include "printing/CollagePrint.h"
#include "printing/GuestMediaProducer.h"
#include "printing/PrintDelegate.h"
#include "printing/UIPrinterHolder.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace printingtest {

using namespace tolva;

using modeltest::LogTail;

// Runs the main queue and moves manual time on by 10 ms a turn until `done`
// answers true or `ms` of real time have passed (a real printer's work: a
// busy printer is asked again after a second of clock time).
inline bool waitPrinting(const std::function<bool()>& done, int ms = 40000) {
    return waitForCondition(
        [&] {
            if (done()) return true;
            platform::Clock::shared().advance(platform::seconds(0.01));
            return false;
        },
        ms);
}

class PrintingTest : public OffscreenUiTest {
protected:
    void SetUp() override {
        OffscreenUiTest::SetUp();
        platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), true);
    }
    void TearDown() override {
        PrintDelegate::shared().guestSessionTemplate = nullptr;
        GuestPrint::makePrintCopiesCard = nullptr;
        OffscreenUiTest::TearDown();
    }

    // A record; with `live` it has a live printer (picked in this run).
    static std::shared_ptr<AirprintPrinter> record(const QString& name, const QUrl& url, bool live,
                                                   const QStringList& templateIds = {}) {
        auto p = std::make_shared<AirprintPrinter>();
        p->name = name;
        p->encodedUrl = url;
        if (live) {
            p->printer = UIPrinter::make(url, name);
            UIPrinterHolder::shared().remember(p->printer);
        }
        for (const QString& id : templateIds) p->templatePrintOptions[id] = TemplatePrintOptions{};
        return p;
    }
    // Loaded device settings holding the records (the same objects).
    static DeviceSettings loadSettings(const AirprintPrinters::List& printers, bool printingEnabled = true,
                                       qint64 maxCopies = 4) {
        DeviceSettings settings;
        settings.printingEnabled = printingEnabled;
        settings.maxCopiesPerPrint = maxCopies;
        AirprintPrinters::write(settings, printers);
        Current::setDeviceSettings(settings);
        return settings;
    }
    static Template makeTemplate(const QString& id, const QString& name, QSizeF size = {600, 400}) {
        Template t;
        t.id = id;
        t.name = name;
        t.sizePixels = size;
        return t;
    }
    // A current event with these templates cached.
    static void loadEvent(const QString& id, const std::vector<Template>& templates) {
        Template::Cache cache;
        Event event;
        event.id = id;
        event.name = QStringLiteral("Event ") + id;
        for (const Template& t : templates) {
            cache.insert(*t.id, t);
            event.templateIds << *t.id;
        }
        Template::setCache(cache);
        Event::setCache({{id, event}});
        Current::setEventId(id);
    }
};

// A guest's media: one collage of one colour, printed through CollagePrint.
class FixtureProducer : public GuestMediaProducer {
public:
    explicit FixtureProducer(std::optional<Template> t, QColor colour = QColor(40, 160, 90))
        : template_(std::move(t)), colour_(colour) {}

    std::optional<Template> producerTemplate() const override { return template_; }
    std::optional<QString> sessionUrl() const override { return sessionUrl_; }
    qint64 printCount() const override { return printCount_; }
    void setPrintCount(qint64 count) override { printCount_ = count; }
    bool hasCompletedPrint() const override { return completedPrint_; }
    void addCompletedPrint() override { completedPrint_ = true; }
    bool mediaIsPrintable() const override { return printable_; }
    bool printingItemIsACollage() const override { return collage_; }
    void generatePrintData(std::optional<Insets> insets, std::shared_ptr<AirprintPrinter> printer,
                           std::optional<platform::Image> qrCode, PrintDataCompletion completion) override {
        ++renders;
        QImage picture(template_ ? template_->sizePixels.toSize() : QSize(10, 10), QImage::Format_RGB32);
        picture.fill(colour_);
        CollagePrint::generate(platform::Image(picture), template_ ? template_->id : std::nullopt, insets, printer,
                               std::move(qrCode), std::move(completion));
    }
    bool isLiveSession() const override { return live_; }
    std::function<void()> sessionUrlReadyBlock() const override { return readyBlock_; }
    void setSessionUrlReadyBlock(std::function<void()> block) override { readyBlock_ = std::move(block); }

    // What a live session does when an upload reports its address.
    void reportSessionUrl(const QString& url) {
        sessionUrl_ = url;
        if (auto block = std::exchange(readyBlock_, nullptr)) block();
    }

    std::optional<Template> template_;
    QColor colour_;
    std::optional<QString> sessionUrl_;
    qint64 printCount_ = 0;
    bool completedPrint_ = false;
    bool printable_ = true;
    bool collage_ = true;
    bool live_ = false;
    std::function<void()> readyBlock_;
    int renders = 0;
};

}  // namespace printingtest
