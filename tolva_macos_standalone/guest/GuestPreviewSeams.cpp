#include "guest/GuestPreviewSeams.h"

#include "platform/foundation/DispatchQueue.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "ui/PlaceholderViewController.h"

namespace tolva {

namespace {

void notBuilt(const char* name) {
    WLog(QStringLiteral("GuestPreviewSeams: %1 is not built yet").arg(QLatin1String(name)));
}

platform::ui::ViewController* placeholder(const QString& title, const QString& typeName) {
    return new PlaceholderViewController(title, typeName);
}

}  // namespace

GuestPreviewSeams& GuestPreviewSeams::shared() { return contextSlot<GuestPreviewSeams>(); }

GuestPreviewSeams::GuestPreviewSeams()
    : loadPreview([](QWidget*, MimeType, std::optional<QImage>, std::optional<QUrl>, bool, PreviewCompletion completion) {
          notBuilt("loadPreview");
          if (completion) platform::DispatchQueue::main()->async([completion] { completion(nullptr, nullptr, nullptr); });
      }),
      loadSessionPreview([](const std::shared_ptr<GuestSession>&, QWidget*, bool, bool, bool, PreviewCompletion completion) {
          notBuilt("loadSessionPreview");
          if (completion) platform::DispatchQueue::main()->async([completion] { completion(nullptr, nullptr, nullptr); });
      }),
      setRootState([](platform::ui::ViewController*, const GuestRootRequest&) { notBuilt("setRootState"); }),
      makeDataCollectionScreen([](const DataCollection&, std::function<void()>, std::function<void(DataCollectionResponse)>) {
          return placeholder(QStringLiteral("Data collection"), QStringLiteral("GuestExperienceDataCollectionViewController"));
      }),
      setAppState([](const QString&, bool) {}),
      prepForCaptureType([](const QString&) {}),
      makeStickerCard([](const std::vector<Sticker>&, CardContainerViewController*, GuestExperiencePreviewViewController*) {
          return placeholder(QStringLiteral("Stickers"), QStringLiteral("GuestExperienceStickerSelectionCard"));
      }),
      makeSceneCard([](CardContainerViewController*, GuestExperiencePreviewViewController*) {
          return placeholder(QStringLiteral("Scenes"), QStringLiteral("GuestExperienceDudidEzorurionCard"));
      }),
      makeFilterCard([](const QImage&, CardContainerViewController*, GuestExperiencePreviewViewController*) {
          return placeholder(QStringLiteral("Looks"), QStringLiteral("GuestExperienceFilterCard"));
      }) {}

}  // namespace tolva
