#pragma once
// The slow-motion music screen: the built-in track and the operator's added
// tracks, played on request, chosen by selecting rows (the names go into the
// device settings' audioTrackSelectedPathComponents, saved when the screen
// goes), deleted (never the built-in one, nor the last selected), and added
// from audio files: each picked file is first muxed into a test movie, then
// the operator accepts the terms, the files are reported (name and CRC-32)
// and imported. Picked files are copied before anything else, so the
// operator's own files are never moved. Full screen; main thread only.

#include "platform/ui/ViewController.h"
#include "video/AudioTrack.h"

#include <QList>
#include <QMediaPlayer>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;

namespace tolva {

class AudioTrackCell;
class AudioTrackManager;
class UIClosureButton;
class VideoUtils;

class AudioViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    static inline const QString helpArticleSlug = QStringLiteral("41-changing-the-slow-mo-music");
    using Checksums = std::vector<std::pair<std::uint32_t, QString>>;

    // `manager`: the tracks (the shared manager when none).
    explicit AudioViewController(AudioTrackManager* manager = nullptr);
    ~AudioViewController() override;
    QString typeName() const override { return QStringLiteral("AudioViewController"); }
    platform::ui::PresentationStyle presentationStyle() const override { return platform::ui::PresentationStyle::fullScreen; }

    QPointer<QScrollArea> tableview;
    QPointer<QLabel> label;
    QPointer<UIClosureButton> addButton;
    std::unique_ptr<QMediaPlayer> audioPlayer;
    std::shared_ptr<VideoUtils> videoUtils;

    // The table.
    int numberOfRows() const;
    AudioTrackCell* cellForRow(int row) const;
    void didSelectRow(int row);
    void didDeselectRow(int row);
    bool canEditRow(int row) const;
    void commitDelete(int row);
    void reloadData();

    void play(const AudioTrack& track);
    void showError(const std::optional<QString>& message = std::nullopt);
    // Offers the file dialog; the chosen files are copied and then tested.
    void presentDocumentPicker();
    // The picked files (copies the screen may move).
    void didPickDocuments(const QList<QUrl>& urls);

    // The report body: [{ "name": "a.mp3", "crc32": 123 }, ...] with the
    // names escaped as JSON strings.
    static QByteArray reportText(const Checksums& checksums);
    // CRC-32 (zlib's) of a file read in 1 MiB blocks; none when unreadable.
    static std::optional<std::uint32_t> fileChecksum(const QString& path);
    // The movie an audio file is test-muxed into, made once.
    static std::optional<QString> testMuxMovie();

protected:
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

private:
    struct Pick;
    void testFile(const std::shared_ptr<Pick>& pick, const QUrl& file);
    void finishTests(const std::shared_ptr<Pick>& pick);
    void addTracks(const std::shared_ptr<Pick>& pick);
    QList<AudioTrack> tracks() const;

    AudioTrackManager* manager_;
    QPointer<QWidget> rows_;
    QPointer<QWidget> overlay_;
};

}  // namespace tolva
