// Another machine's listener for the end-to-end runs: signs in to the
// backend service as the operator, listens to a gallery's sessions and
// prints "listening" once it has the first answer, then for each session
// added "heard <id> <ms from its creation at the service>". Runs on the
// service's machine, whose signing keys ($XDG_DATA_HOME) give it the
// gallery token the kiosk gets from the service. Ends with its parent.
//
//   remote_session_listener ADDRESS PIN_FILE EVENT_PROJECT GALLERY_PROJECT EMAIL PASSWORD COLLECTION
#include "platform/cloud/RemoteStore.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/foundation/Clock.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <set>
#include <sys/prctl.h>
#include <csignal>

using namespace platform::cloud;

int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tolva");
    if (argc != 8) return 2;
    const QString address = argv[1], pinFile = argv[2], galleryProject = argv[4];
    ServiceClient client({address, pinFile, 20});
    const auto signedIn = client.request("POST", std::string("/auth-v1/") + argv[3] + "/signIn",
                                         QJsonDocument(QJsonObject{{"email", argv[5]}, {"password", argv[6]}}).toJson(), {});
    const QJsonObject user = QJsonDocument::fromJson(signedIn.body).object();
    if (signedIn.status != 200) {
        std::fprintf(stderr, "sign-in refused: %d\n", signedIn.status);
        return 1;
    }
    const QDateTime now = platform::Clock::shared().currentDate();
    const QString token = QString::fromLatin1(TokenSigner::forProject(galleryProject)->sign(
        {user.value("uid").toString(), user.value("email").toString(), TokenSigner::idKind, now, now.addSecs(3600)}));
    const auto store = RemoteStore::open({address, galleryProject, pinFile, [token] { return std::optional<QString>(token); }, 20});
    auto query = std::make_shared<QueryData>();
    query->collection = QString::fromLocal8Bit(argv[7]).split('/');
    std::set<QString> heard;
    bool first = true;
    store->queue()->syncResult([&] {
        return store->addQueryListener(query, [&](const DocumentSource::QueryResult& result, const QList<QueryEngine::Change>& changes) {
            if (result.error) {
                std::fprintf(stderr, "listener failed: %s\n", qPrintable(result.error->localizedDescription()));
                QCoreApplication::exit(1);
                return;
            }
            const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
            if (!first)
                for (const auto& c : changes)
                    if (c.type == DocumentChange::Type::added && heard.insert(c.document->id).second)
                        std::printf("heard %s %lld\n", qPrintable(c.document->id),
                                    nowMs - c.document->data.value("createdDate").toDateTime().toMSecsSinceEpoch());
            if (std::exchange(first, false)) std::printf("listening\n");
            std::fflush(stdout);
        });
    });
    return app.exec();
}
