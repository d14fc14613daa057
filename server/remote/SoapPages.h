#pragma once
// The web administration pages without their transport: a GET request (path and decoded
// query) goes in, the answer (status, content type, body) comes out. CServerImpl builds the
// pages from the server's operations and the templates of its web directory; the endpoint
// authenticates the request and sends the answer.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/HtmlText.h"

struct WebRequest {
    std::string path;  // as requested, query included: "/getuser?User=anna"
    // The query's key=value pairs in order, URL-decoded.
    std::vector<std::pair<std::string, std::string>> query;
    // SECURITY: the request came from a page of another origin (see NamesAnotherOrigin); it
    // may read, but it changes nothing.
    bool fromAnotherOrigin = false;
};

struct WebAnswer {
    int status = 200;         // 200, or the HTTP error to answer with (403, 404)
    std::string contentType;  // with status 200
    std::string body;
};

// The request headers that tell where a request came from.
struct RequestOrigin {
    std::string host;          // Host
    std::string origin;        // Origin
    std::string referer;       // Referer
    std::string secFetchSite;  // Sec-Fetch-Site
};

// SECURITY: true when a browser sent the request from a page of another origin than this
// endpoint's (scheme "https" when secure, else "http", with the Host the browser addressed):
// Origin names another origin (an opaque "null" included), or, without Origin, Referer does,
// or Sec-Fetch-Site says "cross-site" or "same-site". Clients that send none of them (SOAP
// toolkits, curl) are not browsers acting for a foreign page.
bool NamesAnotherOrigin(const RequestOrigin& request, bool secure);

// A new random token (32 hexadecimal digits) for the connection page's form; empty when no
// random bytes could be had (then no form is accepted).
std::string MakePageToken();

// The template with each "%s" replaced by the next of texts (nothing once they run out) and
// "%%" by "%"; every other byte, other "%" sequences included, is copied as it stands.
std::string FillTemplate(std::string_view pageTemplate, const std::vector<std::string>& texts);
