/*
 * Lists the audio tracks, keeps the choice of tracks in the device settings and takes in new files
 * after a trial. Selecting, deselecting and deleting change the stored names or the manager's
 * list, and reloadData() then rebuilds the rows from both. A new file goes from the dialog to a
 * temporary copy, through a checksum and a trial mux in testFile(), to finishTests() once the
 * dispatch group is empty, and after the operator's OK to addTracks(). A shared Pick carries the
 * state through these steps, so late callbacks stay valid even when the screen is gone.
 */
#include "operator/SlowMotionAudioViewController.h"
#include "video/AudioOutputs.h"

#include "services/HSBeaconManager.h"
#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "backend/APITolvaEvents.h"
#include "model/FirebaseBackedObject.h"
#include "operator/GlobalButton.h"
#include "operator/GuestTextLanguageViewController.h"
#include "operator/SlowMotionAudioTrackCell.h"
#include "widgets/ViewFactory.h"
#include "platform/foundation/DispatchGroup.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Progress.h"
#include "platform/media/MovieWriter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/DeviceIdentifiers.h"
#include "support/WLog.h"
#include "video/AudioTrackManager.h"
#include "video/VideoUtils.h"
#include "widgets/ResizableContainerView.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/SpinnerView.h"
#include "widgets/UIClosureButton.h"

#include <QAudioOutput>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QUuid>
#include <QVBoxLayout>
#include <array>
#include <mutex>

namespace tolva {

namespace {

bool isPad() { return platform::ui::ScreenMetrics::isPad(); }

// Each entry is the CRC remainder of one byte value, worked out low bit first. Entry 128 shows the
// step: seven shifts bring it to 1, and the eighth finds the low bit set and leaves 0xEDB88320.
std::array<std::uint32_t, 256> crcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

// An empty list means either no settings or nothing selected; callers that must tell these apart
// check deviceSettings() themselves.
QStringList selection() {
    const auto settings = Current::deviceSettings();
    return settings ? settings->audioTrackSelectedPathComponents : QStringList();
}

// Stores the selection without duplicates; nothing without settings.
void storeSelection(const QStringList& names) {
    // This is a copy: the new selection counts only once the whole settings value is handed back
    // below.
    std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (!settings) return;
    QStringList unique;
    // The first occurrence keeps its place, so a, b, a is stored as a, b.
    for (const QString& name : names)
        if (!unique.contains(name)) unique << name;
    settings->audioTrackSelectedPathComponents = unique;
    Current::setDeviceSettings(std::move(settings));
}

// Clicks on a row toggle its selection.
class RowClicks : public QObject {
public:
    RowClicks(QObject* parent, std::function<void()> toggle) : QObject(parent), toggle_(std::move(toggle)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The toggle ends in reloadData(), which discards the row that owns this filter. That
        // works only because the row goes through deleteLater(): an immediate delete would destroy
        // toggle_ while it is still running.
        if (event->type() == QEvent::MouseButtonRelease) toggle_();
        return false;
    }

private:
    std::function<void()> toggle_;
};

}  // namespace

// The state of one pick, shared by the mux callbacks, the group's notification and the OK action.
// failed goes from false to true and never back, so one bad file turns down the whole pick. The
// mutex guards failed alone; the lists are filled while didPickDocuments() starts the tests and
// are read after the group has emptied.
struct AudioViewController::Pick {
    platform::DispatchGroup group;
    std::mutex mutex;
    bool failed = false;
    Checksums checksums;
    QStringList testFiles;
    QList<QUrl> files;
    void fail() {
        std::lock_guard lock(mutex);
        failed = true;
    }
};

AudioViewController::AudioViewController(AudioTrackManager* manager)
    : videoUtils(std::make_shared<VideoUtils>()), manager_(manager ? manager : &AudioTrackManager::shared()) {
    modalPresentationStyle = platform::ui::PresentationStyle::fullScreen;
    modalInPresentation = true;
}

AudioViewController::~AudioViewController() = default;

QList<AudioTrack> AudioViewController::tracks() const { return manager_->tracks(); }

void AudioViewController::viewDidLoad() {
    QWidget* root = view();
    root->setAttribute(Qt::WA_StyledBackground);
    root->setObjectName(QStringLiteral("audioScreen"));
    root->setStyleSheet(QStringLiteral("#audioScreen { background: white; }"));
    auto* grid = new QGridLayout(root);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(20);

    QLabel* instruction = ViewFactory::makeLabel(
        localizedString(QStringLiteral(
            "Touch a row to select which audio track(s) are used in Slow-mo videos. If you choose multiple tracks then one "
            "track will be chosen at random each time a video is made. To get help, touch the '?' to the right.")),
        Qt::black, idiomFont(16));
    instruction->setFont(idiomFont(22));
    instruction->setWordWrap(true);
    label = instruction;
    auto* top = new QVBoxLayout;
    top->setContentsMargins(0, 35, 0, 0);
    top->addWidget(instruction);
    auto* add = new UIClosureButton;
    add->setText(localizedString(QStringLiteral("Add Audio Track")));
    add->setAccessibleName(QStringLiteral("Add Audio Track"));
    add->setFlat(true);
    add->setStyleSheet(QStringLiteral("color: %1;").arg(accountBrandColor1().name()));
    QPointer<AudioViewController> weak(this);
    add->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->presentDocumentPicker();
    };
    top->addSpacing(40);
    top->addWidget(add, 0, Qt::AlignLeft);
    addButton = add;
    grid->addLayout(top, 0, 0);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(20);
    auto* help = new GlobalButton(GlobalButton::Global::help);
    help->onTouchUpInside = [weak](UIClosureButton*) {
        // The callback captures nothing of the screen, which may be gone by the time it runs.
        if (weak) weak->dismiss(true, [] { HSBeaconManager::openArticle(helpArticleSlug); });
    };
    buttons->addWidget(help, 0, Qt::AlignVCenter);
    auto* close = RoundShadowCloseButton::makeCloseButton(false, isPad() ? 60 : 40);
    close->button()->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->dismiss(true);
    };
    buttons->addWidget(close, 0, Qt::AlignVCenter);
    grid->addLayout(buttons, 0, 1, Qt::AlignTop);

    // rows_ is set here, so this must come before reloadData(), which returns at once while rows_
    // is null.
    QScrollArea* scroll = makeRowTable(rows_);
    tableview = scroll;
    grid->addWidget(scroll, 1, 0, 1, 2);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 1);
    reloadData();
}

// Edits made while the screen is open go through Current; leaving the screen is the one point here
// where they are passed to persistChanges(). Playback is stopped as well, so no track goes on
// sounding behind the next screen.
void AudioViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (audioPlayer) audioPlayer->stop();
    audioPlayer.reset();
    if (const auto settings = Current::deviceSettings()) persistChanges(*settings, true);
}

int AudioViewController::numberOfRows() const { return int(tracks().size()); }

// The search is recursive because each cell sits inside a line widget together with its delete
// button. The index matches the track list because reloadData() adds the lines in list order and
// detaches the old ones first. An index out of range gives null.
AudioTrackCell* AudioViewController::cellForRow(int row) const {
    if (!rows_) return nullptr;
    const auto cells = rows_->findChildren<AudioTrackCell*>(QString(), Qt::FindChildrenRecursively);
    return row >= 0 && row < cells.size() ? cells[row] : nullptr;
}

void AudioViewController::reloadData() {
    if (!rows_) return;
    QLayout* column = rows_->layout();
    // takeAt() hands over the item, and deleting an item does not delete its widget, so the two
    // are disposed of separately. The stretch at the end has no widget, so only its item goes.
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // A row's button may be the one running now.
            w->hide();
            // Detaching takes the old row out of rows_ at once. Otherwise cellForRow() would still
            // count it until the event loop deletes it, and would return old cells for the new
            // indexes.
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const QList<AudioTrack> list = tracks();
    const auto settings = Current::deviceSettings();
    QPointer<AudioViewController> weak(this);
    for (int i = 0; i < list.size(); ++i) {
        auto* line = new QWidget;
        auto* lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(0, 0, 0, 0);
        auto* cell = new AudioTrackCell;
        cell->configure(list[i], this);
        // Rows show the stored selection; without settings none is marked.
        cell->setSelected(settings && settings->audioTrackSelectedPathComponents.contains(list[i].lastPathComponent));
        // The closure keeps the row index, not the track. This holds because the changes made to
        // the list on this screen end in a reload that replaces the closures, and the row methods
        // check the range again.
        cell->installEventFilter(new RowClicks(cell, [weak, i] {
            if (!weak) return;
            AudioTrackCell* c = weak->cellForRow(i);
            if (c && c->isSelected()) weak->didDeselectRow(i);
            else weak->didSelectRow(i);
        }));
        lineRow->addWidget(cell, 1);
        // The table's delete action, offered where a row may be deleted.
        if (canEditRow(i)) {
            auto* remove = new UIClosureButton;
            remove->setText(localizedString(QStringLiteral("Delete")));
            remove->setAccessibleName(QStringLiteral("Delete"));
            remove->setStyleSheet(QStringLiteral("color: white; background: %1;").arg(greyAndAlertColors().alertRed.name()));
            remove->onTouchUpInside = [weak, i](UIClosureButton*) {
                if (weak) weak->commitDelete(i);
            };
            lineRow->addWidget(remove);
        }
        column->addWidget(line);
    }
    // The cast is unchecked, so the layout that comes with rows_ has to be a QVBoxLayout. The
    // stretch keeps a short list at the top.
    static_cast<QVBoxLayout*>(column)->addStretch(1);
}

void AudioViewController::didSelectRow(int row) {
    const QList<AudioTrack> list = tracks();
    if (row < 0 || row >= list.size() || !Current::deviceSettings()) return;
    // Selecting a track that is already stored changes nothing, since storeSelection() drops the
    // second name.
    storeSelection(selection() << list[row].lastPathComponent);
    reloadData();
}

void AudioViewController::didDeselectRow(int row) {
    const QList<AudioTrack> list = tracks();
    if (row < 0 || row >= list.size() || !Current::deviceSettings()) return;
    QStringList names = selection();
    // The last name may go too; an empty selection is then stored.
    names.removeAll(list[row].lastPathComponent);
    storeSelection(names);
    reloadData();
}

// Row 0 can never be deleted. Any other row can while no listed track is selected, or when it is
// not selected itself; a selected row needs at least two stored names, so that deleting it leaves
// one. With rows A, B, C and only B selected, C may be deleted and B may not; with B and C
// selected, either may.
bool AudioViewController::canEditRow(int row) const {
    if (row == 0) return false;
    const QList<AudioTrack> list = tracks();
    if (row < 0 || row >= list.size()) return false;
    const QStringList selected = selection();
    bool anySelected = false;
    for (const AudioTrack& t : list) anySelected |= selected.contains(t.lastPathComponent);
    if (!anySelected) return true;
    if (!selected.contains(list[row].lastPathComponent)) return true;
    return Current::deviceSettings() && selected.size() >= 2;
}

// This checks the range and row 0 but not the selection rule, so ask canEditRow() first, as
// reloadData() does when it decides whether to add the button.
void AudioViewController::commitDelete(int row) {
    const QList<AudioTrack> list = tracks();
    if (row <= 0 || row >= list.size()) return;
    const AudioTrack track = list[row];
    // The name leaves the selection before the track is deleted, so the settings do not go on
    // naming a track that is gone.
    if (Current::deviceSettings()) {
        QStringList names = selection();
        names.removeAll(track.lastPathComponent);
        storeSelection(names);
    }
    manager_->deleteTrack(track);
    reloadData();
}

// One player exists at a time: the running one is stopped and then replaced. The built-in track
// has a URL of its own, while the others are found by their path component in the manager's
// folder.
void AudioViewController::play(const AudioTrack& track) {
    if (audioPlayer) audioPlayer->stop();
    const QUrl file = track.isDefault ? manager_->defaultTrackUrl()
                                      : QUrl::fromLocalFile(QDir(manager_->folder()).filePath(track.lastPathComponent));
    audioPlayer = std::make_unique<QMediaPlayer>();
    // There may be no audio output to use; the player then runs without one.
    if (QAudioOutput* output = makeAudioOutputIfAny(audioPlayer.get())) audioPlayer->setAudioOutput(output);
    audioPlayer->setSource(file);
    audioPlayer->play();
}

void AudioViewController::showError(const std::optional<QString>& message) {
    auto* alert = new platform::ui::AlertController(
        localizedString(QStringLiteral("Error")),
        message.value_or(localizedString(QStringLiteral(
            "This device cannot use that audio file. Please use an MP3, WAV, or other audio file compatible with iOS."))));
    alert->addAction({QStringLiteral("OK"), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
    present(alert, true);
}

void AudioViewController::presentDocumentPicker() {
    auto* dialog = new QFileDialog(view(), localizedString(QStringLiteral("Add Audio Track")));
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QStringList audio;
    for (const QMimeType& type : QMimeDatabase().allMimeTypes())
        if (type.name().startsWith(QStringLiteral("audio/"))) audio << type.name();
    dialog->setMimeTypeFilters(audio);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AudioViewController> weak(this);
    connect(dialog, &QFileDialog::filesSelected, this, [weak](const QStringList& files) {
        if (!weak) return;
        // The operator's own files stay where they are: the screen works on copies.
        QList<QUrl> copies;
        // Each copy gets a fresh folder with a random name, so the file can keep its own name
        // without clashing with an earlier pick. That name matters later, as it goes into the
        // checksum report. The first copy that fails shows the error and ends the pick before any
        // test starts.
        for (const QString& file : files) {
            const QString folder = QDir(platform::Folders::temporary()).filePath(
                QStringLiteral("picked-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
            const QString copy = QDir(folder).filePath(QFileInfo(file).fileName());
            if (QDir().mkpath(folder) && QFile::copy(file, copy)) copies << QUrl::fromLocalFile(copy);
            else return weak->showError();
        }
        weak->didPickDocuments(copies);
    });
    dialog->open();
}

void AudioViewController::didPickDocuments(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    // The spinner covers the screen until finishTests() deletes it.
    overlay_ = addSpinnerView(view(), false, QColor(0, 0, 0, 102));
    auto pick = std::make_shared<Pick>();
    pick->files = urls;
    // Each call enters the group before it returns, and notify() is registered only after the
    // loop, so the group cannot count as finished while files are still waiting to be started. If
    // all tests fail at once, the notification still comes and reports the failure.
    for (const QUrl& url : urls) testFile(pick, url);
    QPointer<AudioViewController> weak(this);
    pick->group.notify(platform::DispatchQueue::main(), [weak, pick] {
        // The test movies are removed even when the screen has gone; only the next step needs it.
        for (const QString& file : pick->testFiles) QFile::remove(file);
        if (weak) weak->finishTests(pick);
    });
}

// Tries the audio file out by muxing it into a copy of a small movie; a failed mux means the file
// cannot be used. The group is entered once, and each way out must leave it exactly once: a missed
// leave() would keep the spinner up for good.
void AudioViewController::testFile(const std::shared_ptr<Pick>& pick, const QUrl& file) {
    pick->group.enter();
    const std::optional<QString> movie = testMuxMovie();
    // The random suffix keeps the test movies of several files in one pick apart.
    const QString suffix = randomAlphanumericString(6);
    const QDir temporary(platform::Folders::temporary());
    const QString input = temporary.filePath(QStringLiteral("audioViewController-test-IN-") + suffix + QStringLiteral(".mp4"));
    const QString output = temporary.filePath(QStringLiteral("audioViewController-test-OUT-") + suffix + QStringLiteral(".mp4"));
    if (!movie || !QFile::copy(*movie, input)) {
        pick->fail();
        return pick->group.leave();
    }
    // The output is listed before it exists, so it is cleaned up whether or not the mux succeeds.
    // Removing a file that was never written merely fails.
    pick->testFiles << input << output;
    const std::optional<std::uint32_t> checksum = fileChecksum(file.toLocalFile());
    if (!checksum) {
        pick->fail();
        return pick->group.leave();
    }
    pick->checksums.emplace_back(*checksum, file.fileName());
    auto progress = std::make_shared<platform::Progress>();
    progress->setTotalUnitCount(1);
    // addAudio() gets a bare pointer to the progress object; the callback's captured copy keeps
    // that object alive until the mux has reported back.
    videoUtils->addAudio(progress.get(), QUrl::fromLocalFile(input), file, QUrl::fromLocalFile(output),
                         platform::DispatchQueue::main(), {}, [pick, progress](bool ok) {
                             // The failure has to be recorded before leave(), because the last
                             // leave() releases the notification that reads it.
                             if (!ok) pick->fail();
                             pick->group.leave();
                         });
}

void AudioViewController::finishTests(const std::shared_ptr<Pick>& pick) {
    delete overlay_.data();
    // The lock is held just for the read and released before an alert is presented.
    bool failed;
    {
        std::lock_guard lock(pick->mutex);
        failed = pick->failed;
    }
    if (failed) return showError();
    auto* alert = new platform::ui::AlertController(
        localizedString(QStringLiteral("Add Track?")),
        localizedString(QStringLiteral(
            "By touching OK agree to the following terms and conditions:\n\nYou hereby grant Merrowick Inc. permission to "
            "host, store, cache, use, display, reproduce, modify, adapt, edit, publish, and distribute the audio file content "
            "henceforth. You agree that you have the authority to give this permission and are the rightful owner of the audio "
            "file. You agree that you relinquish all rights to any part of the audio file once submitted in part or in whole, "
            "and relinquish all rights of your assigns, heirs, and beneficiaries to any part of the audio file once "
            "submitted.")));
    // Up to this point nothing has been reported or imported. The OK action holds the pick, and
    // with it the files and checksums, for as long as the alert is open.
    QPointer<AudioViewController> weak(this);
    alert->addAction({localizedString(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::defaultStyle,
                      [weak, pick](platform::ui::AlertController*) {
                          if (weak) weak->addTracks(pick);
                      }});
    alert->addAction({localizedString(QStringLiteral("Cancel")), platform::ui::AlertController::ActionStyle::cancel, {}});
    present(alert, true);
}

// The report is sent first and names all the picked files, including any whose import then fails.
void AudioViewController::addTracks(const std::shared_ptr<Pick>& pick) {
    API::EndpointInput input;
    input.body = reportText(pick->checksums);
    // fetch() delivers a preparation, which performFetch() then sends. The empty handler ignores
    // the result, so a failed report does not hold up the import.
    APITolvaEvents::shared().fetch(
        APITolvaEvents::Endpoint::withInput(APITolvaEvents::EndpointCase::reportAudioData, input),
        [](const API::Preparation& prepared) {
            APITolvaEvents::shared().performFetch(prepared, [](const auto&, const auto&) {});
        });
    QStringList added;
    for (const QUrl& file : pick->files) {
        // A file that could not be moved in is no track: nothing selects it.
        if (const std::optional<QString> name = manager_->importTrack(file)) added << *name;
        else WLog(QStringLiteral("AudioViewController: could not import ") + file.fileName());
    }
    if (Current::deviceSettings()) {
        const QStringList old = selection();
        // New tracks take the place of the built-in one when it is the sole selection, and
        // otherwise join the others. With x imported, a selection of just the default becomes x,
        // while default and a become default, a, x.
        const bool onlyDefault = old.size() == 1 && old.first() == QLatin1String(AudioTrackManager::defaultTrackKey);
        storeSelection(onlyDefault ? added : old + added);
    }
    reloadData();
}

// Builds the report by hand as a JSON array: checksum 5 for a.mp3 gives [{ "name": "a.mp3",
// "crc32": 5 }], and no checksums give []. The checksum is written as a decimal number.
QByteArray AudioViewController::reportText(const Checksums& checksums) {
    QByteArray text = "[";
    for (std::size_t i = 0; i < checksums.size(); ++i) {
        if (i) text += ", ";
        // The name is written as a JSON string, escaped.
        QByteArray name = QJsonDocument(QJsonArray{checksums[i].second}).toJson(QJsonDocument::Compact);
        // The name was wrapped in an array to make a JSON document, so the outer brackets are cut
        // off: ["a.mp3"] becomes "a.mp3", quotes kept.
        name = name.mid(1, name.size() - 2);
        text += "{ \"name\": " + name + ", \"crc32\": " + QByteArray::number(checksums[i].first) + " }";
    }
    return text + "]";
}

// Computes the standard CRC-32, for which the text 123456789 gives 0xCBF43926. The register starts
// with all bits set and is inverted at the end, so an empty file gives 0. A file that cannot be
// opened or fully read gives no value, rather than the checksum of a part.
std::optional<std::uint32_t> AudioViewController::fileChecksum(const QString& path) {
    static const std::array<std::uint32_t, 256> table = crcTable();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    std::uint32_t crc = 0xFFFFFFFFu;
    QByteArray block;
    while (!file.atEnd()) {
        // Reading at most 1 MiB at a time keeps memory use flat for long recordings.
        block = file.read(1 << 20);
        // A read that fails may leave the file short of its end, so without this check the loop
        // could run forever.
        if (block.isEmpty() && file.error() != QFileDevice::NoError) return std::nullopt;
        // The low byte of the register, combined with the next byte, picks the table entry, and
        // the other bits move down by eight.
        for (const char byte : block) crc = table[(crc ^ std::uint8_t(byte)) & 0xFF] ^ (crc >> 8);
    }
    // Catches an error that came with the last block, after which the loop ended normally.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return crc ^ 0xFFFFFFFFu;
}

// Returns the movie the audio trials mux into, building it on first use and finding it on disk
// afterwards. Any step that fails gives no path, which testFile() treats as a failed test.
std::optional<QString> AudioViewController::testMuxMovie() {
    const QString path = QDir(platform::Folders::applicationSupport()).filePath(QStringLiteral("testmux.mov"));
    if (QFileInfo(path).isFile()) return path;
    QDir().mkpath(QFileInfo(path).absolutePath());
    platform::MovieWriterSettings settings;
    settings.size = QSize(64, 64);
    settings.frameRateHint = 10;
    // The movie is written under another name and renamed once finished, so a write that breaks
    // off is never taken for the complete movie by the check above.
    const QString partial = path + QStringLiteral(".part.mov");
    auto writer = platform::MovieWriter::create(partial, settings);
    if (!writer) return std::nullopt;
    QImage frame(settings.size, QImage::Format_RGB32);
    frame.fill(Qt::black);
    // Ten black frames at 0.0, 0.1 and so on up to 0.9 seconds, in step with the frame rate hint
    // of 10.
    for (int i = 0; i < 10; ++i)
        if (!writer->appendImage(frame, i / 10.0)) return std::nullopt;
    if (!writer->finish()) return std::nullopt;
    // QFile::rename() does not overwrite, so it fails if the movie has appeared at that path in
    // the meantime.
    if (!QFile::rename(partial, path)) return std::nullopt;
    return path;
}

}  // namespace tolva
