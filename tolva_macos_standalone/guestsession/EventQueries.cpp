/*
 * Serves three needs of an event: a live query on its guests, a pair of photo-library albums, and
 * the current branding background image. The guest deliveries and the album names are both handed
 * to the main queue before they reach the handler or Current. The background is read synchronously
 * from a file already on disk and falls back to the party background wherever a step yields
 * nothing.
 */
#include "guestsession/EventQueries.h"

#include "services/AppValues.h"
#include "assets/DownloadManager.h"
#include "model/FirebaseDataDidChange.h"
#include "platform/cloud/CollectionReference.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/devices/PhotoLibrary.h"
#include "platform/foundation/DispatchQueue.h"
#include "session/Current.h"
#include "support/WLog.h"

namespace tolva {

std::shared_ptr<platform::cloud::ListenerRegistration> addGuestsListener(const Event& event, GuestsHandler handler) {
    if (!event.id || !event.pathToCollection) return nullptr;
    // The id is one path segment; anything else would name another collection.
    if (event.id->isEmpty() || event.id->contains(QLatin1Char('/'))) return nullptr;
    const auto database = Event::database();
    if (!database) return nullptr;
    // With the collection "tenants/t1/events" and the id "e7" the query covers
    // "tenants/t1/events/e7/guests".
    const platform::cloud::CollectionReference guests =
        database->collection(*event.pathToCollection + QLatin1Char('/') + *event.id + QStringLiteral("/guests"));
    if (!guests.isValid()) return nullptr;
    return guests.addSnapshotListener([handler](const std::optional<platform::cloud::QuerySnapshot>& snapshot,
                                                const std::optional<platform::Error>& error) {
        // Handler, snapshot and error are captured by value, because this block runs after the
        // listener callback has returned.
        platform::DispatchQueue::main()->async([handler, snapshot, error] {
            if (snapshot) {
                WLog(QStringLiteral("Event guestsListener, changed: docs.count=") + QString::number(snapshot->count()));
                // The handler runs before firebaseDataDidChange(), so whatever that call sets off
                // finds the handler's changes already made.
                if (handler) handler(snapshot);
                firebaseDataDidChange();
            } else {
                WLog(QStringLiteral("Event guestsListener: no snapshot. Error: ") +
                     (error ? error->localizedDescription() : QStringLiteral("nil")));
                // A failed delivery reaches the handler as an empty optional. No data changed, so
                // firebaseDataDidChange() is left out here.
                if (handler) handler(std::nullopt);
            }
        });
    });
}

void createLocalAlbum(const Event& event) {
    const QString name = event.name;
    const QString templatesOnly = name + QStringLiteral(" - Templates only");
    platform::PhotoLibrary& library = platform::PhotoLibrary::shared();
    std::optional<QString> album, templatesAlbum;
    // Titles have to match exactly. For an event named "Gala" the loop looks for "Gala" and "Gala
    // - Templates only"; several albums with one title make no difference, since just the title is
    // kept.
    for (const QString& title : library.albums()) {
        if (title == name) album = title;
        if (title == templatesOnly) templatesAlbum = title;
        if (album && templatesAlbum) break;
    }
    if (album && templatesAlbum) {
        Current::setEventAlbums(album, templatesAlbum);
        return;
    }
    // The change block runs on the library's queue; the albums are stored on
    // the main queue, where everyone else reads them. Kept for the process.
    platform::processQueue(QStringLiteral("PhotoLibrary.albums"))->async([name, templatesOnly, album, templatesAlbum]() mutable {
        platform::PhotoLibrary& library = platform::PhotoLibrary::shared();
        bool success = true;
        // An album found by the search above is kept as it is, so a run that finds one of the two
        // creates just the other.
        if (!album) {
            if (library.createAlbum(name)) album = name;
            else success = false;
        }
        if (!templatesAlbum) {
            if (library.createAlbum(templatesOnly)) templatesAlbum = templatesOnly;
            else success = false;
        }
        if (!success)
            WLog(QStringLiteral("createLocalAlbum(): ERROR creating albums. Error=") +
                 QStringLiteral("could not create the album \"%1\" or \"%2\"").arg(name, templatesOnly));
        // Runs after a failure as well: the album that exists is stored, and the one that could
        // not be created is passed on as none.
        platform::DispatchQueue::main()->async([album, templatesAlbum] { Current::setEventAlbums(album, templatesAlbum); });
    });
}

QImage currentBrandingBackgroundImage() {
    const auto event = Current::event();
    if (!event || !event->captureBranding || !event->captureBranding->backgroundImageStoragePath)
        return partyBackgroundImage();
    const auto url = DownloadManager::shared().localUrl(*event->captureBranding->backgroundImageStoragePath);
    if (!url) return partyBackgroundImage();
    const QImage image(url->toLocalFile());
    // A file that exists but does not decode gives a null image, which also leads to the default.
    return image.isNull() ? partyBackgroundImage() : image;
}

}  // namespace tolva
