/*
 * Checks a secret through a PAM transaction in which the program itself answers the prompts. Both
 * checks first ask configured(), then open a handle with a Conversation on the stack, which PAM
 * hands back to converse() as its data pointer. canEvaluate() stops once the handle opens, while
 * authenticate() runs the real check and then wipes its copy of the secret. A PAM result other
 * than PAM_SUCCESS gives false.
 */
#include "platform/devices/Authenticator.h"

#include <QByteArray>
#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

namespace platform {
namespace {

struct Conversation {
    QByteArray user;
    QByteArray secret;
};

// clear() alone would release the buffer with the secret still in it, and explicit_bzero is a
// write the compiler may not drop.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// Answers the service's prompts: the secret where input is hidden, the user
// name where it is shown; messages are only read.
int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !responses || !data) return PAM_CONV_ERR;
    const auto* conversation = static_cast<const Conversation*>(data);
    // PAM releases the array and each answer with free(), so both come from the C heap. calloc
    // leaves resp null for messages that take no answer.
    auto* answers = static_cast<pam_response*>(calloc(size_t(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const QByteArray* text = nullptr;
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: text = &conversation->secret; break;
        case PAM_PROMPT_ECHO_ON: text = &conversation->user; break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO: break;
        default:
            // On failure nothing is handed to PAM, so the answers made so far are released here: a
            // stop at message 2 clears answers 0 and 1.
            for (int j = 0; j < i; ++j)
                if (answers[j].resp) {
                    explicit_bzero(answers[j].resp, strlen(answers[j].resp));
                    free(answers[j].resp);
                }
            free(answers);
            return PAM_CONV_ERR;
        }
        if (text) answers[i].resp = strndup(text->constData(), size_t(text->size()));
    }
    *responses = answers;
    return PAM_SUCCESS;
}

}  // namespace

PamAuthenticator::PamAuthenticator(QString service, std::optional<QString> user, std::optional<QString> confDir)
    : service_(std::move(service)), user_(user ? *user : currentUserName()), confDir_(std::move(confDir)) {}

QString PamAuthenticator::currentUserName() {
    const uid_t uid = geteuid();
    // sysconf gives -1 when the system names no limit; 16384 bytes then serve as the buffer.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    QByteArray buffer(int(size), '\0');
    passwd entry{};
    passwd* found = nullptr;
    // A missing account returns 0 with found left null, so both are tested. The name points into
    // buffer and must be copied before returning.
    if (getpwuid_r(uid, &entry, buffer.data(), size_t(buffer.size()), &found) != 0 || !found || !found->pw_name)
        return QString();
    return QString::fromLocal8Bit(found->pw_name);
}

bool PamAuthenticator::configured() const {
    if (user_.isEmpty() || service_.isEmpty()) return false;
    // A service of our own, or the system's fall-back "other" rules.
    const QString dir = confDir_ ? *confDir_ : QStringLiteral("/etc/pam.d");
    return QFileInfo::exists(dir + QLatin1Char('/') + service_) || QFileInfo::exists(dir + QStringLiteral("/other"));
}

bool PamAuthenticator::canEvaluate() const {
    if (!configured()) return false;
    Conversation conversation{user_.toLocal8Bit(), {}};
    const pam_conv conv{converse, &conversation};
    pam_handle_t* handle = nullptr;
    const QByteArray service = service_.toLocal8Bit();
    const QByteArray dirBytes = confDir_ ? confDir_->toLocal8Bit() : QByteArray();
    // Opening a transaction asks nothing, so the empty secret is not used.
    const int started = pam_start_confdir(service.constData(), conversation.user.constData(), &conv,
                                          confDir_ ? dirBytes.constData() : nullptr, &handle);
    if (handle) pam_end(handle, started);
    return started == PAM_SUCCESS;
}

bool PamAuthenticator::authenticate(const QString& secret) const {
    if (!configured() || secret.isEmpty()) return false;
    Conversation conversation{user_.toLocal8Bit(), secret.toUtf8()};
    const pam_conv conv{converse, &conversation};
    pam_handle_t* handle = nullptr;
    const QByteArray service = service_.toLocal8Bit();
    const QByteArray dirBytes = confDir_ ? confDir_->toLocal8Bit() : QByteArray();
    int result = pam_start_confdir(service.constData(), conversation.user.constData(), &conv,
                                   confDir_ ? dirBytes.constData() : nullptr, &handle);
    // PAM_DISALLOW_NULL_AUTHTOK refuses accounts that have no password set.
    if (result == PAM_SUCCESS) result = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (handle) pam_end(handle, result);
    wipe(conversation.secret);
    return result == PAM_SUCCESS;
}

}  // namespace platform
