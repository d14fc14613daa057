/*
 * Pops the oldest OpenSSL error, then clears the rest of the queue; the suffix form adds ": " only
 * when reason text exists.
 */
#include "foundation/net/OpenSsl.h"

#include <openssl/err.h>

std::string TakeOpenSslReason() {
    const unsigned long error = ERR_get_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    ERR_clear_error();
    return reason ? reason : "";
}

std::string OpenSslReasonSuffix() {
    std::string reason = TakeOpenSslReason();
    return reason.empty() ? reason : ": " + reason;
}
