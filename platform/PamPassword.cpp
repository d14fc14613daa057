// Password checks through PAM: authentication, then the account's validity.

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/SystemAccounts.h"

namespace {

struct Conversation {
    const char* password;
};

void FreeReplies(pam_response* replies, int count) {
    for (int i = 0; i < count; ++i) {
        if (replies[i].resp != nullptr) {
            explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
            std::free(replies[i].resp);
        }
    }
    std::free(replies);
}

// PAM's questions. A hidden prompt gets the password; a visible one (a second factor, another
// user name) cannot be answered here, so the check fails. Messages for a user are dropped.
// SECURITY: the password is handed to PAM only, never logged. PAM frees the replies.
extern "C" int AnswerPam(int count, const pam_message** messages, pam_response** answers,
                         void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG || answers == nullptr) return PAM_CONV_ERR;
    const auto* conversation = static_cast<const Conversation*>(data);
    auto* replies =
        static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (replies == nullptr) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                replies[i].resp = strdup(conversation->password);
                if (replies[i].resp == nullptr) {
                    FreeReplies(replies, count);
                    return PAM_BUF_ERR;
                }
                break;
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO: break;
            default: FreeReplies(replies, count); return PAM_CONV_ERR;
        }
    }
    *answers = replies;
    return PAM_SUCCESS;
}

PamVerdict Refused(pam_handle_t* handle, const char* step, int status) {
    PamVerdict verdict;
    verdict.failure = std::string(step) + ": " + pam_strerror(handle, status);
    return verdict;
}

PamVerdict Converse(pam_handle_t* handle) {
    // PAM_DISALLOW_NULL_AUTHTOK: an account with an empty password never passes, whatever
    // the service file says.
    const int flags = PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK;
    int status = pam_authenticate(handle, flags);
    if (status != PAM_SUCCESS) return Refused(handle, "pam_authenticate", status);
    status = pam_acct_mgmt(handle, flags);
    if (status != PAM_SUCCESS) return Refused(handle, "pam_acct_mgmt", status);
    const void* user = nullptr;
    status = pam_get_item(handle, PAM_USER, &user);
    if (status != PAM_SUCCESS || user == nullptr) return Refused(handle, "pam_get_item", status);
    PamVerdict verdict;
    verdict.accepted = true;
    verdict.userName = static_cast<const char*>(user);
    return verdict;
}

// PAM modules are not all safe to run in several threads at once.
std::mutex g_pamMutex;

}  // namespace

PamVerdict CheckPamPassword(const char* service, const char* user, const char* password) {
    if (user == nullptr || password == nullptr || *password == '\0') {
        PamVerdict verdict;
        verdict.failure = "empty password";
        return verdict;
    }
    std::lock_guard lock(g_pamMutex);
    Conversation conversation{password};
    const pam_conv callbacks{AnswerPam, &conversation};
    pam_handle_t* handle = nullptr;
    const int status = pam_start(service, user, &callbacks, &handle);
    if (status != PAM_SUCCESS) return Refused(handle, "pam_start", status);
    PamVerdict verdict = Converse(handle);
    pam_end(handle, verdict.accepted ? PAM_SUCCESS : PAM_AUTH_ERR);
    return verdict;
}
