/*
 * Installs a gSOAP plug-in that wraps the context's response writer. The writer found at install
 * time is saved in the plug-in's data, and the replacement puts the no-store header in front of
 * the per-answer extra header before calling it. A copied context gets its own copy of the saved
 * writer, and deletion frees it.
 */
#include "server/remote/NoStoreAnswers.h"

#include <new>
#include <string>

#include "stdsoap2.h"

namespace {

constexpr char kNoStoreId[] = "vintrell-no-store";

using ResponseWriter = int (*)(struct soap*, int, ULONG64);

// gSOAP's own writer of an answer's status line and headers, run inside ours.
struct NoStore {
    ResponseWriter response = nullptr;
};

int RespondWithoutStoring(struct soap* soap, int status, ULONG64 count) {
    const auto* noStore = static_cast<const NoStore*>(soap_lookup_plugin(soap, kNoStoreId));
    if (!noStore || !noStore->response) return SOAP_PLUGIN_ERROR;
    // gSOAP writes the extra header of this one answer after its own headers, then forgets it.
    const char* extra = soap->http_extra_header;
    std::string headers = kNoStoreHeader;
    // For example, an extra header "X-Frame-Options: DENY" becomes "Cache-Control:
    // no-store\r\nX-Frame-Options: DENY"; a null or empty one leaves the no-store header on its
    // own.
    if (extra && *extra) headers.append("\r\n").append(extra);
    soap->http_extra_header = headers.c_str();
    const int result = noStore->response(soap, status, count);
    // The headers string is destroyed on return, so the context must not keep pointing at its
    // buffer.
    soap->http_extra_header = nullptr;
    return result;
}

void DeleteNoStore(struct soap* /*soap*/, struct soap_plugin* plugin) {
    delete static_cast<NoStore*>(plugin->data);
}

int CopyNoStore(struct soap* /*soap*/, struct soap_plugin* copy, struct soap_plugin* original) {
    auto* copied = new (std::nothrow) NoStore(*static_cast<const NoStore*>(original->data));
    if (!copied) return SOAP_EOM;
    copy->data = copied;
    return SOAP_OK;
}

int CreateNoStore(struct soap* soap, struct soap_plugin* plugin, void* /*argument*/) {
    auto* noStore = new (std::nothrow) NoStore;
    if (!noStore) return SOAP_EOM;
    noStore->response = soap->fresponse;
    plugin->id = kNoStoreId;
    plugin->fcopy = CopyNoStore;
    plugin->fdelete = DeleteNoStore;
    plugin->data = noStore;
    soap->fresponse = RespondWithoutStoring;
    return SOAP_OK;
}

}  // namespace

bool InstallNoStoreAnswers(struct soap* soap) {
    return soap_register_plugin(soap, CreateNoStore) == SOAP_OK;
}
