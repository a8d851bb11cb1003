/*
 * Builds a montage as a chain of asynchronous steps, each started from the callback of the one
 * before. The decoded stills go into a movie builder, which writes and then processes a movie.
 * That movie is either moved to the session file's place or drawn over with the template, frame by
 * frame, into that place. After that come the optional save to the photo library and the optional
 * upload. Nothing is kept between calls: the file, the upload request and the completion travel
 * through the captures, and a step that fails answers false and ends the chain.
 */
#include "guestsession/MontageMaker.h"

#include "Actions/Core/ActionProcessor.h"
#include "guestsession/GuestSession.h"
#include "guestsession/GuestSessionActions.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/imaging/ImageCodec.h"
#include "session/Current.h"
#include "support/WLog.h"
#include "video/MP4Builder.h"
#include "video/MovieAsset.h"
#include "video/VideoBlockEditor.h"
#include "video/VideoUtils.h"

#include <QFile>
#include <QImage>
#include <QUuid>
#include <mutex>

namespace tolva {
namespace {

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The caller's completion, called at most once from whichever step ends.
MontageMaker::Completion once(MontageMaker::Completion completion) {
    // The flag sits behind a shared pointer because std::function copies its target and a
    // once_flag cannot be copied. All copies of the wrapper, one in each step's captures, thus
    // share one flag: the first answer wins, and a later one is dropped even if it differs. An
    // empty completion is accepted and does nothing.
    auto called = std::make_shared<std::once_flag>();
    return [called, completion = std::move(completion)](bool ok) {
        std::call_once(*called, [&] {
            if (completion) completion(ok);
        });
    };
}

}  // namespace

int MontageMaker::sessionLongestSide(const std::shared_ptr<MP4Builder>& builder) {
    const int large = MP4Builder::longestSide(MP4Builder::Preset::mp4At1440);
    const int small = MP4Builder::longestSide(MP4Builder::Preset::mp4At960);
    if (builder) return builder->preset() == MP4Builder::Preset::mp4At1440 ? large : small;
    const auto settings = Current::deviceSettings();
    if (!settings) return large;
    // The settings hold the preset as a raw value, so the enum is converted for the comparison;
    // any other stored value gives the small side.
    return settings->slowmoBuilderPreset == rawValue(MP4Builder::Preset::mp4At1440) ? large : small;
}

void MontageMaker::makeMontage(std::shared_ptr<platform::Progress> progress, GuestSessionFile::Ptr file,
                               std::optional<Template> montageTemplate, std::vector<Item> items,
                               std::optional<UploadRequest> uploadInput, std::shared_ptr<GuestSession> session,
                               bool saveToCameraRoll, bool boomerang, bool addAudio, Completion completion) {
    WLog(QStringLiteral("MakeMontage has template=") + flag(montageTemplate.has_value()) +
         QStringLiteral(" saveToCameraRoll=") + flag(saveToCameraRoll));
    auto done = once(std::move(completion));
    platform::DispatchQueue::global(platform::DispatchQueue::QoS::UserInitiated)
        ->async([progress, file, montageTemplate, items = std::move(items), uploadInput, session, saveToCameraRoll,
                 boomerang, addAudio, done] {
            // The montage's own builder uses the 1440 preset whatever the session's builder uses;
            // the session's size matters only later, when a template is rendered.
            auto builder = MP4Builder::make(MP4Builder::Preset::mp4At1440, std::nullopt, boomerang, std::nullopt,
                                            false, 4, 1.0);
            builder->addAudio = addAudio;
            // The builder keeps itself (through this block) until it has written.
            builder->writingFinishedBlock = [builder, progress, file, montageTemplate, uploadInput, session,
                                             saveToCameraRoll, done](MP4Builder::State state) {
                // Writing and processing are two stages with separate answers. Only a movie
                // reported as written goes on to process(), whose answer is then judged in
                // processed().
                if (state != MP4Builder::State::written) {
                    done(false);
                    return;
                }
                builder->process(progress.get(), std::nullopt, std::nullopt, false,
                                 [builder, progress, file, montageTemplate, uploadInput, session, saveToCameraRoll,
                                  done](MP4Builder::State state) {
                                     processed(builder, state, file, montageTemplate, uploadInput, session,
                                               saveToCameraRoll, done);
                                 });
            };
            builder->setState(MP4Builder::State::started);
            for (const auto& [still, seconds] : items) {
                // A still that is null, unreadable or undecodable is left out together with its
                // seconds, and the montage goes on. Of three stills at 0.5 s with one unreadable,
                // the builder gets two images and 1.0 s. If none is left, write() is still called
                // and the outcome rests on the state the builder reports.
                if (!still) continue;
                // Inside the loop this name hides the captured session file, which is the
                // montage's target; here it is the still being read.
                QFile file(still->url.toLocalFile());
                if (!file.open(QIODevice::ReadOnly)) continue;
                const auto decoded = platform::decodeImage(file.readAll());
                if (!decoded || decoded->bitmap.isNull()) continue;
                builder->addImage(decoded->bitmap, seconds);
            }
            builder->write();
        });
}

void MontageMaker::processed(const std::shared_ptr<MP4Builder>& builder, MP4Builder::State state,
                             const GuestSessionFile::Ptr& file, const std::optional<Template>& montageTemplate,
                             const std::optional<UploadRequest>& uploadInput,
                             const std::shared_ptr<GuestSession>& session, bool saveToCameraRoll,
                             const Completion& done) {
    // The pixel size is required on both paths, though only the path without a template stores it
    // in the file.
    const auto pixelSize = builder->pixelSize();
    if (state != MP4Builder::State::processed || !pixelSize) {
        WLog(QStringLiteral("MontageMaker makeMontage: ERROR, mp4Builder has state = ") + rawValue(state));
        done(false);
        return;
    }
    const QUrl movie = builder->processedUrl();
    if (!montageTemplate) {
        // A montage whose file is not in place is a failure, not a success.
        if (!VideoUtils::replaceFile(movie.toLocalFile(), file->url.toLocalFile())) {
            WLog(QStringLiteral("MontageMaker makeMontage: ERROR, could not move the montage to ") +
                 file->url.fileName());
            done(false);
            return;
        }
        // The size is set only once the movie is in place, so a failed move leaves the file's
        // previous size untouched.
        file->setSize(*pixelSize);
        WLog(QStringLiteral("MontageMaker montageCreated()"));
        finished(file, uploadInput, session, saveToCameraRoll, done);
        return;
    }
    auto asset = MovieAsset::url(movie);
    // The editor gets a progress of its own, so the caller's progress covers only the builder's
    // processing. The editor takes it as a raw pointer; the completion's capture below keeps the
    // object alive until the answer has come.
    auto editorProgress = std::make_shared<platform::Progress>();
    editorProgress->setTotalUnitCount(1);
    // The size follows the session's builder, not the montage's. With a session builder at
    // mp4At960, a montage built at mp4At1440 is written with 960 as its longest side; without a
    // session the device settings decide.
    auto editor = std::make_shared<VideoBlockEditor>(
        editorProgress.get(), asset, file->url, nullptr,
        VideoBlockEditor::WriteSize::longest(sessionLongestSide(session ? session->mp4Builder : nullptr)), false,
        false, std::nullopt);
    // The block is handed to the editor itself, so a strong pointer in it could make the editor
    // own itself and never be freed. If the editor is already gone, the frame passes through
    // without the template.
    std::weak_ptr<VideoBlockEditor> weakEditor = editor;
    const Template tmpl = *montageTemplate;
    VideoBlockEditor::FrameBlock block = [weakEditor, tmpl](const QImage& frame) {
        auto e = weakEditor.lock();
        return std::pair<QImage, std::optional<QImage>>(e ? e->blockApplyTemplate(tmpl, frame, false) : frame,
                                                        std::nullopt);
    };
    editor->process(std::nullopt, std::move(block), std::nullopt,
                    [editorProgress, asset, file, uploadInput, session, saveToCameraRoll,
                     done](std::optional<VideoBlockEditor::ProcessOutput> output) {
                        if (!output) {
                            WLog(QStringLiteral("MontageMaker makeMontage: ERROR, template rendering failed for ") +
                                 file->url.fileName());
                            done(false);
                            return;
                        }
                        file->setSize(asset->sizeWithAccountingForTransform(true));
                        WLog(QStringLiteral("MontageMaker montageCreated()"));
                        finished(file, uploadInput, session, saveToCameraRoll, done);
                    });
}

// Both the upload and the library save need the file's data prepared first. When neither is
// wanted, preparation is skipped and montageCreated() only reports success.
void MontageMaker::finished(const GuestSessionFile::Ptr& file, const std::optional<UploadRequest>& uploadInput,
                            const std::shared_ptr<GuestSession>& session, bool saveToCameraRoll,
                            const Completion& done) {
    if (!uploadInput && !saveToCameraRoll) {
        montageCreated(file, uploadInput, session, saveToCameraRoll, done);
        return;
    }
    file->prepareDataForUpload(
        [file, uploadInput, session, saveToCameraRoll, done] {
            montageCreated(file, uploadInput, session, saveToCameraRoll, done);
        });
}

void MontageMaker::montageCreated(const GuestSessionFile::Ptr& file, const std::optional<UploadRequest>& uploadInput,
                                  const std::shared_ptr<GuestSession>& /*session*/, bool saveToCameraRoll,
                                  const Completion& done) {
    // Holds the last step as a closure, because it runs either at once or after the library save.
    // It reads the file's asset id when it runs, not when it is created.
    auto upload = [file, uploadInput, done] {
        if (!uploadInput) {
            WLog(QStringLiteral("MontageMaker: not uploading montage since no uploadInput"));
            done(true);
            return;
        }
        // The file keeps the action in its upload field, and the action is made with this
        // callback. A strong pointer here would close a ring of file, action and callback, and
        // none of them would be released.
        std::weak_ptr<GuestSessionFile> weakFile = file;
        std::shared_ptr<Actions::Action> action;
        // An action needs both an upload url and a registered maker. If either is absent, or the
        // maker returns null, the action stays null and the montage is reported as failed,
        // although its movie is already in place.
        if (file->uploadUrl())
            if (const auto& make = GuestSessionActions::uploadMaker())
                action = make(*uploadInput, *file->uploadUrl(), QUuid::createUuid(),
                              [weakFile](const UploadAnswer& answer) {
                                  const auto f = weakFile.lock();
                                  // The stored record is updated only from a complete answer:
                                  // without the asset id or any one of the three answer fields it
                                  // stays as it was.
                                  if (!f || !f->assetId || !answer.sessionId || !answer.sessionUrl || !answer.mediaId)
                                      return;
                                  if (const auto& update = GuestSessionActions::updatePhotoMedia())
                                      update(*f->assetId, *answer.sessionId, *answer.sessionUrl, *answer.mediaId);
                              });
        if (!action) {
            WLog(QStringLiteral("MontageMaker: NOT uploading montage - ERROR getting data or making upload action"));
            done(false);
            return;
        }
        // The record needs both an asset id and a template id. With an asset id but no template
        // id, only the warning is logged and the upload goes ahead.
        if (file->assetId && uploadInput->templateId) {
            PhotoMediaRecord record;
            record.assetId = *file->assetId;
            record.tenantId = uploadInput->tenantId;
            record.galleryId = uploadInput->galleryId;
            record.templateId = *uploadInput->templateId;
            record.guestSessionUuid = uploadInput->guestSessionUuid;
            record.isCollage = uploadInput->isCollage;
            record.mimeType = uploadInput->contentType;
            // The record is captured by value because the block runs later on the main queue. It
            // is queued before the action is run, ahead of the answer that updates it by the same
            // asset id.
            platform::DispatchQueue::main()->async([record] {
                if (const auto& add = GuestSessionActions::addPhotoMedia()) add(record);
            });
        } else {
            WLog(QStringLiteral("MontageMaker: WARNING, not calling PhotoMediaStore.addObject"));
        }
        file->upload = action;
        if (const auto processor = Actions::ActionProcessor::shared()) processor->run(action);
        file->uploadCreated = true;
        // Success here does not wait for the upload's answer, which arrives later through the
        // callback above.
        done(true);
    };
    if (!saveToCameraRoll) {
        upload();
        return;
    }
    // The upload follows the save as its continuation. It takes no argument, so the save's result
    // does not reach it and cannot change what is reported.
    GuestSessionUploads::saveFilesToCameraRoll({file}, nullptr, upload);
}

}  // namespace tolva
