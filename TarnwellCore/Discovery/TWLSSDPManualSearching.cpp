/*
 * Checks an SSDP service by fetching its description over HTTP, and lets the caller's adapter turn
 * a service that answered into a camera service. One request runs at a time, since a new attempt
 * cancels the one before it. The reply or the timer ends an attempt, whichever comes first, and
 * both go through one closure that posts the result to the caller's queue.
 */
#include "TarnwellCore/Discovery/TWLSSDPManualSearching.h"

#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "platform/foundation/AssertOn.h"
#include "TarnwellCore/UtilityHelpers/MainQueueTimer.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace TarnwellCore {

namespace {

// Description bodies are small XML documents.
constexpr qint64 kMaxDescription = 1 << 20;

}  // namespace

TWLSSDPManualSearching::~TWLSSDPManualSearching() {
    cancelDescriptionRequest();
}

QByteArray TWLSSDPManualSearching::notifyMessage(const QStringList& lines) {
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n")).toUtf8();
}

void TWLSSDPManualSearching::cancelDescriptionRequest() {
    cancelTimer(ssdpTaskTimer_);
    if (QNetworkReply* reply = ssdpTask_.data()) {
        // The pointer is cleared and the signals are cut before abort(), because abort() emits
        // finished() and would otherwise run the handler of a cancelled request.
        ssdpTask_.clear();
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
}

void TWLSSDPManualSearching::attemptToResolveSSDPService(const std::shared_ptr<TWLSSDPService>& service, Adapter adapter,
                                                         const platform::DispatchQueuePtr& completionQueue,
                                                         ServiceCompletion completionHandler) {
    platform::assertOnMain();
    const auto url = service ? service->serviceDescriptionURL() : std::nullopt;
    // An address that cannot be fetched ends here with null, before the cancel below, so a request
    // already running goes on.
    if (!url || (url->scheme() != QLatin1String("http") && url->scheme() != QLatin1String("https"))) {
        completionQueue->async([completionHandler] { completionHandler(nullptr); });
        return;
    }
    QNetworkRequest request(*url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    cancelDescriptionRequest();
    if (!session_) session_ = std::make_unique<QNetworkAccessManager>();
    QNetworkReply* reply = session_->get(request);
    ssdpTask_ = reply;
    auto finish = [this, reply, service, adapter, completionQueue, completionHandler](bool timedOut) {
        // The body is read just to see that it is not empty; its content is dropped.
        const bool ok = !timedOut && reply->error() == QNetworkReply::NoError &&
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 &&
                        !reply->read(kMaxDescription).isEmpty();
        if (ssdpTask_ == reply) {
            ssdpTask_.clear();
            cancelTimer(ssdpTaskTimer_);
        }
        // Cut first, so that the abort() of a time-out does not enter this closure a second time
        // through finished().
        reply->disconnect();
        if (timedOut) reply->abort();
        reply->deleteLater();
        // The adapter runs on the completion queue too, not on the main queue.
        completionQueue->async([ok, service, adapter, completionHandler] {
            completionHandler(ok && adapter ? adapter(service) : nullptr);
        });
    };
    QObject::connect(reply, &QNetworkReply::finished, reply, [finish] { finish(false); });
    QPointer<QNetworkReply> guard(reply);
    ssdpTaskTimer_ = afterOnMain(descriptionTimeout, [guard, finish] {
        // A reply that is gone or already finished needs no time-out; finished() covers the second
        // case.
        if (guard && !guard->isFinished()) finish(true);
    });
}

}  // namespace TarnwellCore
