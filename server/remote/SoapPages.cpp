// The web administration pages: the main page with the server's state and its connections,
// the connection page that terminates them, the user manager, and the static files of the web
// directory. Pages are built from the templates of the web directory and the server's
// operations; every value written into a page is escaped first (user names and commands come
// from FTP clients that need not have logged in).

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/NameCompare.h"
#include "platform/AsciiText.h"
#include "platform/File.h"
#include "platform/OpenBeneath.h"
#include "server/remote/ServerImpl.h"

namespace {

// The content type of every built page, and the type under which templates are read.
constexpr char kHtml[] = "text/html";
// The query key of the connection form's token.
constexpr char kTokenKey[] = "Token";
// The user manager's button.
constexpr std::string_view kGetUser = "Get User";

// The static files by the ending of their path: checked in this order, in any letter case.
struct StaticType {
    const char* ending;
    const char* contentType;
};
// The first ending that matches wins; each is compared against the very end of the whole path,
// query included, so "/Style.CSS" gets "text/css" while "/style.css?v" gets none.
constexpr StaticType kStaticTypes[] = {
    {".html", "text/html"}, {".css", "text/css"},  {".xml", "text/xml"},
    {".xsd", "text/xml"},   {".wsdl", "text/xml"}, {".jpg", "image/jpeg"},
    {".gif", "image/gif"},  {".png", "image/png"}, {".ico", "image/ico"},
};

// Returns nullptr when no ending matches, and AnswerWebRequest then tries the remaining routes.
const char* StaticTypeOf(std::string_view path) {
    for (const StaticType& type : kStaticTypes) {
        const std::string_view ending = type.ending;
        if (path.size() >= ending.size() &&
            NamesEqualIgnoringCase(path.substr(path.size() - ending.size()), ending))
            return type.contentType;
    }
    return nullptr;
}

// substr clamps at the text's end, so a text shorter than start simply compares unequal.
bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// The last value of key in the query; nullptr when it is absent.
const std::string* LastValue(const WebRequest& request, std::string_view key) {
    // Keeps overwriting found, so a key repeated in the query ("User=a&User=b") yields the later
    // value; the pointer points into request.query and lives only as long as request.
    const std::string* found = nullptr;
    for (const auto& [name, value] : request.query)
        if (name == key) found = &value;
    return found;
}

// SECURITY: a name that could leave the web directory, or name a drive on systems that have
// them, is never looked up; opening beneath the directory refuses the rest (symbolic links).
bool IsAcceptableFileName(std::string_view name) {
    // Backslashes and colons are refused outright; only '/' separates segments.
    if (name.find(':') != std::string_view::npos || name.find('\\') != std::string_view::npos)
        return false;
    size_t start = 0;
    // The loop runs while start <= size, so the segment after a trailing '/' is checked too:
    // "a/../b" fails at its second segment and ".." alone fails at once, while "..." or "a..b"
    // pass.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// The "scheme://host[:port]" part of url, in lower case; empty when url has none.
std::string OriginOf(std::string_view url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return {};
    const size_t end = url.find_first_of("/?#", schemeEnd + 3);
    return ToLowerAscii(url.substr(0, end));
}

// Six fixed columns in the order below, a space for each bit not set: Download and Delete give "D
// X  ".
std::string PermissionFlags(uint32_t permissions) {
    struct Flag {
        uint32_t bit;
        char letter;
    };
    constexpr Flag kFlags[] = {
        {DirectoryPermission::Download, 'D'},        {DirectoryPermission::Upload, 'U'},
        {DirectoryPermission::Rename, 'R'},          {DirectoryPermission::Delete, 'X'},
        {DirectoryPermission::CreateDirectory, 'C'}, {DirectoryPermission::DisplayHidden, 'H'},
    };
    std::string flags;
    for (const Flag& flag : kFlags) flags += (permissions & flag.bit) ? flag.letter : ' ';
    return flags;
}

}  // namespace

// Sixteen random bytes become 32 lower-case hex digits, high nibble first; a byte 0xA7 gives "a7".
// On failure the empty result makes HandleConnectionPage refuse every form.
std::string MakePageToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0xF];
    }
    return token;
}

bool NamesAnotherOrigin(const RequestOrigin& request, bool secure) {
    if (request.secFetchSite == "cross-site" || request.secFetchSite == "same-site") return true;
    const std::string own = OriginOf(std::string(secure ? "https://" : "http://") + request.host);
    if (!request.origin.empty()) return OriginOf(request.origin) != own || request.host.empty();
    if (!request.referer.empty()) return OriginOf(request.referer) != own || request.host.empty();
    return false;
}

// Each "%s" consumes one text in order and "%%" emits one "%": "a%sb%%c%d" with {"X"} gives
// "aXb%c%d". A lone '%' at the end is copied.
std::string FillTemplate(std::string_view pageTemplate, const std::vector<std::string>& texts) {
    std::string filled;
    filled.reserve(pageTemplate.size());
    size_t next = 0;
    for (size_t i = 0; i < pageTemplate.size(); ++i) {
        if (pageTemplate[i] == '%' && i + 1 < pageTemplate.size()) {
            if (pageTemplate[i + 1] == 's') {
                if (next < texts.size()) filled += texts[next++];
                ++i;
                continue;
            }
            if (pageTemplate[i + 1] == '%') {
                filled += '%';
                ++i;
                continue;
            }
        }
        filled += pageTemplate[i];
    }
    return filled;
}

// The exact paths are tested before the prefixes, and static files before the bare "/". A static
// path loses its leading '/' so SendWebFile gets a name relative to the web directory.
WebAnswer CServerImpl::AnswerWebRequest(const WebRequest& request) {
    const std::string& path = request.path;
    if (path == "/?") return HandleMainPage();
    if (path == "/usermanager?") return HandleUserManagerPage(request);
    if (StartsWith(path, "/connection?")) return HandleConnectionPage(request);
    if (StartsWith(path, "/getuser?")) return HandleUserManagerPage(request);
    if (const char* contentType = StaticTypeOf(path))
        return SendWebFile(path.substr(StartsWith(path, "/") ? 1 : 0), contentType);
    if (path == "/") return HandleMainPage();
    return {404, {}, {}};
}

// Every failure answers the same 404, whether the name was refused, missing, unreadable or not a
// regular file.
WebAnswer CServerImpl::SendWebFile(const std::string& name, const char* contentType) {
    WebAnswer notFound{404, {}, {}};
    if (!IsAcceptableFileName(name)) return notFound;
    auto directory = OpenDirectoryHandle(GetWebDirectory());
    if (!directory) return notFound;
    // O_NONBLOCK keeps the open from waiting on something like a FIFO, which the regular-file
    // check below then refuses.
    auto file = OpenBeneath(directory.Value().Get(), name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!file) return notFound;
    auto status = StatFd(file.Value().Get());
    if (!status || !status.Value().isRegular) return notFound;
    auto bytes = ReadAll(file.Value().Get());
    if (!bytes) return notFound;
    return {200, contentType, std::move(bytes.Value())};
}

// Appends the file to out only on success; on false out is left as it was, and the page callers
// ignore the result, so a missing template simply leaves its part out.
bool CServerImpl::ReadWebFile(std::string& out, const char* name) {
    WebAnswer file = SendWebFile(name, kHtml);
    if (file.status != 200) return false;
    out += file.body;
    return true;
}

// The title is written unescaped; the callers here pass only fixed literals.
void CServerImpl::AppendModuleHeader(std::string& page, const char* title) {
    page += "<TABLE class=moduleTable cellSpacing=0 cellPadding=3 width='100%' border=0>";
    page += "<TBODY><TR>   \t<TD class=moduleHeader height=20>";
    page += title;
    page += "</TD></TR><TR>\t<TD bgcolor = '#FFFFE6' class=moduleBody>\t<p> \t</p>\t</TD></TR>";
    page += "</TBODY></TABLE><HR><BR>";
}

// Always answers 200, online or offline, even when both templates are missing.
WebAnswer CServerImpl::HandleMainPage() {
    std::string page;
    ReadWebFile(page, "index.begin.template");
    AppendModuleHeader(page, "Main");
    if (ServerStarted()) {
        page +=
            "<p><br><TABLE border=1><TR><TD>Vintrell FTP Server is <span "
            "style='color:green'>Online</span></TD></TR></TABLE><br><br><br>";
        BuildConnectionTable(page);
    } else {
        page += "<br>Vintrell FTP Server is <span style='color:red'>Offline</span>.<br><br><br>";
    }
    ReadWebFile(page, "index.end.template");
    return {200, kHtml, std::move(page)};
}

// The form submits by GET to "/connection", e.g.
// "/connection?ID=3&ID=7&Token=…&Submit=Terminate+Connection", which AnswerWebRequest routes by
// its "/connection?" prefix. The hidden token is this server's m_pageToken.
void CServerImpl::BuildConnectionTable(std::string& page) {
    page +=
        "<form action='/connection'>"
        "<TABLE class=moduleTable cellSpacing=0 cellPadding=3 width='90%' border=0>"
        "        <TBODY>"
        "        <TR>"
        "            <TD class=moduleHeader ></TD><TD class=moduleHeader height=20>Currently "
        "Connected Users</TD><TD class=moduleHeader></TD><TD class=moduleHeader></TD><TD "
        "class=moduleHeader></TD>"
        "        </TR>"
        "        <TR>"
        "\t\t\t<TD class=moduleBody></TD>"
        "\t\t\t<TD class=moduleBody>ID</TD>"
        "\t\t\t<TD class=moduleBody>Interface</TD>"
        "\t\t\t<TD class=moduleBody>Username</TD>"
        "\t\t\t<TD class=moduleBody>IP Address</TD>"
        "        </TR>";
    std::list<CConnectionInfo> connections;
    if (GetConnectedUserList(connections)) {
        int row = 0;
        for (const CConnectionInfo& connection : connections) {
            // Every second row is shaded.
            const std::string cell = (++row % 2 == 0) ? "<td bgcolor = '#FFFFE6'>" : "<td>";
            const std::string id = std::to_string(connection.connectionId);
            // The checkbox value is the bare numeric id, which HandleConnectionPage reads back
            // from every "ID" pair.
            page.append("<tr>").append(cell).append("<input type='checkbox' name='ID' value='");
            page.append(id).append("'></td>");
            page += cell + id + "</td>";
            page += cell + std::to_string(connection.interfaceId) + "</td>";
            // The user name and address are escaped because they come from FTP clients.
            page += cell + HtmlEscape(connection.userName) + "</td>";
            page += cell + HtmlEscape(connection.address) + "</td></tr>";
        }
    }
    page += "        </TBODY>    </TABLE><input type='hidden' name='";
    page.append(kTokenKey).append("' value='").append(m_pageToken).append("'>");
    page += "<input type='submit' name='Submit' value='Terminate Connection'></form>";
}

// Every "ID" pair is collected; a value that is no number parses to 0. Without a "Submit" of
// exactly "Terminate Connection", or while the server is stopped, nothing is terminated and the
// main page is shown.
WebAnswer CServerImpl::HandleConnectionPage(const WebRequest& request) {
    std::vector<unsigned> ids;
    for (const auto& [key, value] : request.query)
        if (key == "ID")
            ids.push_back(static_cast<unsigned>(std::strtol(value.c_str(), nullptr, 10)));
    const std::string* submit = LastValue(request, "Submit");
    if (ServerStarted() && submit && *submit == "Terminate Connection") {
        // SECURITY: a page of another origin may not end connections through the
        // administrator's browser. A browser need not say where a request came from (plain
        // HTTP, no Referer), so only this run's own form, which carries its token, may.
        const std::string* token = LastValue(request, kTokenKey);
        // The sizes are compared first because CRYPTO_memcmp needs two equal lengths; it takes the
        // same time wherever the bytes differ.
        const bool ownForm = token && !m_pageToken.empty() && token->size() == m_pageToken.size() &&
                             CRYPTO_memcmp(token->data(), m_pageToken.data(), token->size()) == 0;
        if (request.fromAnotherOrigin || !ownForm) return {403, {}, {}};
        // Only reached after both checks pass, so a 403 ends no connection at all.
        for (unsigned id : ids) TerminateConnection(id);
    }
    return HandleMainPage();
}

// The escaped name goes into the value too; the browser decodes it back on submit, so "User"
// arrives as the real name.
void CServerImpl::BuildUserSelect(std::string& page) {
    page += "<select name='User' size='1'>";
    std::list<std::string> users;
    if (GetUserList(users)) {
        for (const std::string& user : users) {
            const std::string name = HtmlEscape(user);
            page.append("<option value='").append(name).append("'>").append(name);
            page.append("</option>");
        }
    }
    page += "</select>";
}

// Both "/usermanager?" and "/getuser?…" arrive here.
WebAnswer CServerImpl::HandleUserManagerPage(const WebRequest& request) {
    std::string page;
    ReadWebFile(page, "index.begin.template");
    AppendModuleHeader(page, "User Manager");
    if (!ServerStarted()) {
        page +=
            "<p><br>Vintrell FTP Server is <span style='color:red'>Offline</span>.<br><br><br></p>";
    } else {
        const std::string* user = LastValue(request, "User");
        const std::string* submit = LastValue(request, "Submit");
        const std::string userName = user ? *user : std::string();
        // A link or a bookmark names the user without the button: it asks for the same page.
        const std::string_view action = submit             ? std::string_view(*submit)
                                        : userName.empty() ? std::string_view(request.path)
                                                           : kGetUser;
        page += "<p><form method='get' action='/getuser'>User List: ";
        BuildUserSelect(page);
        page += "<input type='submit' name='Submit' value='Get User'></form><br>";
        page += "<br>Currently selected user: <b>" + HtmlEscape(userName) + "</b>";
        // "Delete Root" shows the page alone: roots are changed through the SOAP operations.
        if (action == kGetUser)
            AppendUserForm(page, userName, true);
        else if (action != "Delete Root")
            AppendUserForm(page, userName, false);
    }
    ReadWebFile(page, "index.end.template");
    return {200, kHtml, std::move(page)};
}

// The template takes seven texts; without showUser all stay empty, so every "%s" becomes blank.
// The second and third stay empty even for a shown user.
void CServerImpl::AppendUserForm(std::string& page, const std::string& userName, bool showUser) {
    std::vector<std::string> texts(7);
    if (showUser) {
        CProfileRecord record;
        // An unknown user, or a failed lookup, appends no form at all.
        if (!GetUserInformation(userName, record)) return;
        std::string rows;
        for (const CVirtualDirectory& root : record.GetDirectories()) {
            const std::string name = HtmlEscape(root.GetName());
            rows.append("<tr><td><input type='checkbox' name='DeleteRootCheck' value='");
            rows.append(name).append("'></td><td class=moduleHeader height=20 bgcolor='#CCCCCC'>");
            rows.append(name).append("</td><td>").append(HtmlEscape(root.GetPath()));
            rows.append("</td><td>").append(PermissionFlags(root.GetPermissions()));
            rows.append("</td></tr>");
        }
        texts = {HtmlEscape(record.GetName()),
                 {},
                 {},
                 record.IsAnonymous() ? "CHECKED" : "",
                 record.HasSimpleDirectories() ? "CHECKED" : "",
                 record.IsDisabled() ? "CHECKED" : "",
                 rows};
    }
    std::string form;
    // A missing template appends nothing.
    if (ReadWebFile(form, "usermanager.createuser.template")) page += FillTemplate(form, texts);
}
