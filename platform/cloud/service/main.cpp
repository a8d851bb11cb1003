// The event backend's service as a program of its own: serves the store of
// the given project on loopback until stopped, or loads a seed and ends.
// With --listen it serves HTTPS on that address, with the certificate it
// made on its first start (its fingerprint is printed for the operators).
// With --no-signup nobody can make an account through it: the seeded
// operators sign in.
//
//   tolva-backend --project ID [--gallery-project ID] [--port N]
//                 [--smtp HOST:PORT --smtp-credentials FILE --smtp-from ADDRESS [--smtp-ca FILE]]
//   tolva-backend --project ID [--gallery-project ID] --listen ADDRESS:PORT [--data DIR] [--no-signup]
//   tolva-backend --project ID --load-seed FILE
#include "platform/cloud/AuthAccounts.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/CloudOptions.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/Seed.h"
#include "platform/cloud/ServiceCertificate.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Folders.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    // Network service: --data names the data folder before anything reads it.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--data") == 0) ::setenv("XDG_DATA_HOME", argv[i + 1], 1);
    QCoreApplication app(argc, argv);
    // The program's folders, so that both use one store.
    QCoreApplication::setApplicationName("tolva");
    QCoreApplication::setOrganizationName("");

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"project", "Event backend project id.", "id", "tolva-events-prod"});
    parser.addOption({"gallery-project", "Gallery backend project id.", "id", "brismere-galleries-prod"});
    parser.addOption({"port", "Loopback port (0: any).", "port", "8615"});
    parser.addOption({"load-seed", "Load a seed file into an empty store and end.", "file"});
    // Mail delivery.
    parser.addOption({"smtp", "SMTP relay (STARTTLS) that e-mail sends go out through.", "host:port"});
    parser.addOption({"smtp-credentials", "File (mode 0600) with the relay's user name and password, one a line.", "file"});
    parser.addOption({"smtp-from", "Sender address of the e-mails.", "address"});
    parser.addOption({"smtp-ca", "Certificates to trust for the relay besides the system's.", "file"});
    // Network service.
    parser.addOption({"listen", "Serve HTTPS on ADDRESS:PORT ([v6]:PORT) instead of loopback HTTP.", "address"});
    parser.addOption({"data", "Data folder (stores, accounts, keys, certificate under DIR/tolva).", "dir"});
    parser.addOption({"no-signup", "Take no new accounts: only the accounts already there (the seeded operators) sign in."});
    parser.process(app);

    // The program's data: this user's only, also when an earlier version left it open.
    platform::cloud::makePrivateFolder(platform::Folders::applicationSupport());
    platform::cloud::makePrivateFolder(QDir(platform::Folders::applicationSupport()).filePath(QStringLiteral("cloud")));

    const QString project = parser.value("project");
    auto storeFile = [](const QString& id) {
        return QDir(platform::Folders::applicationSupport()).filePath(QStringLiteral("cloud/%1.sqlite").arg(id));
    };
    auto store = platform::cloud::Store::open(storeFile(project));

    if (parser.isSet("load-seed")) {
        const QString galleryProject = parser.value("gallery-project");
        const auto galleryStore = galleryProject.isEmpty() ? nullptr : platform::cloud::Store::open(storeFile(galleryProject));
        const auto result = platform::cloud::loadSeed(parser.value("load-seed"), project, galleryProject, store, galleryStore);
        if (!result.ok) {
            std::fprintf(stderr, "tolva-backend: %s\n", qPrintable(result.message));
            return 1;
        }
        std::printf("%s\n", qPrintable(result.message));
        return 0;
    }

    platform::cloud::BackendService::Options options;
    options.port = parser.value("port").toInt();
    options.eventProjectID = project;
    options.galleryProjectID = parser.value("gallery-project");
    options.store = store;
    options.signUpOpen = !parser.isSet("no-signup");
    // Accounts that cannot be read stop sign-in (and nothing is written to them); the store is still served.
    for (const QString& id : {options.eventProjectID, options.galleryProjectID})
        if (const auto why = id.isEmpty() ? std::nullopt : platform::cloud::AuthAccounts(id).unavailableReason())
            std::fprintf(stderr, "tolva-backend: sign-in is off: %s\n", qPrintable(*why));
    auto storageOf = [](const QString& id) {
        platform::cloud::CloudOptions cloudOptions;
        cloudOptions.projectID = id;
        return std::make_shared<platform::cloud::Storage>(platform::cloud::Storage::bucketName(cloudOptions),
                                                          platform::cloud::Storage::folderForProject(id));
    };
    options.storages.push_back(storageOf(project));
    if (!options.galleryProjectID.isEmpty()) {
        options.galleryStore = platform::cloud::Store::open(storeFile(options.galleryProjectID));
        options.galleryStorage = storageOf(options.galleryProjectID);
    }
    // Mail delivery.
    if (parser.isSet("smtp")) {
        platform::cloud::MailRelaySettings relay;
        const QString smtp = parser.value("smtp");
        const qsizetype colon = smtp.lastIndexOf(':');
        bool portOk = false;
        relay.host = smtp.left(colon).remove('[').remove(']');
        relay.port = smtp.mid(colon + 1).toInt(&portOk);
        relay.from = parser.value("smtp-from");
        relay.caFile = parser.value("smtp-ca");
        QString reason;
        if (colon <= 0 || !portOk || relay.port <= 0 || relay.port > 65535) reason = QStringLiteral("--smtp needs host:port");
        else if (relay.from.isEmpty()) reason = QStringLiteral("--smtp needs --smtp-from");
        else if (parser.isSet("smtp-credentials")) relay.readCredentials(parser.value("smtp-credentials"), &reason);
        if (!reason.isEmpty()) {
            std::fprintf(stderr, "tolva-backend: %s\n", qPrintable(reason));
            return 1;
        }
        options.mailRelay = relay;
    }
    // Network service.
    if (parser.isSet("listen")) {
        const QString listen = parser.value("listen");
        const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
        bool portOk = false;
        options.port = colon > 0 ? listen.mid(colon + 1).toInt(&portOk) : 0;
        options.host = colon > 0 ? listen.left(colon).remove(QLatin1Char('[')).remove(QLatin1Char(']')) : QString();
        if (!portOk || options.host.isEmpty()) {
            std::fprintf(stderr, "tolva-backend: --listen takes ADDRESS:PORT\n");
            return 1;
        }
        const auto certificate = platform::cloud::ServiceCertificate::loadOrMake(QDir(platform::Folders::applicationSupport()).filePath(QStringLiteral("cloud")));
        if (!certificate) {
            std::fprintf(stderr, "tolva-backend: cannot read or make the service certificate\n");
            return 1;
        }
        options.tlsCertificatePem = certificate->certificatePem;
        options.tlsKeyPem = certificate->keyPem;
        std::printf("tolva-backend: certificate fingerprint SHA256 %s\n", qPrintable(certificate->fingerprint));
    }
    platform::cloud::BackendService service(options);
    if (!service.start()) {
        std::fprintf(stderr, "tolva-backend: cannot serve on %s:%d\n", qPrintable(options.host), options.port);
        return 1;
    }
    std::printf("tolva-backend: serving %s\n", qPrintable(service.baseAddress()));
    std::fflush(stdout);
    return app.exec();
}
