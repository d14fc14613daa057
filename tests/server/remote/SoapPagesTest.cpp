// The web administration pages without their transport: dispatch by path, the pages built from
// the server's operations and the templates, escaping of every value, static files kept inside
// the web directory, and the refusal of changes requested by pages of other origins.

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "server/remote/ServerImpl.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A server whose operations answer from plain fields.
class FakeServer : public CServerImpl {
public:
    // Tests clear started to see the pages switch to the offline line and stop terminating
    // connections.
    int ServerStarted() override { return started ? 1 : 0; }
    // Appends rather than replaces, so entries already in the caller's list stay; 1 means success.
    int GetConnectedUserList(std::list<CConnectionInfo>& out) override {
        out.insert(out.end(), connections.begin(), connections.end());
        return 1;
    }
    // Only records the id, so tests can check which connections a page asked to end and in which
    // order.
    int TerminateConnection(unsigned connectionId) override {
        terminated.push_back(connectionId);
        return 1;
    }
    // std::map keeps the names sorted, so the list comes out in name order.
    int GetUserList(std::list<std::string>& out) override {
        for (const auto& [name, record] : users) out.push_back(name);
        return 1;
    }
    // An unknown name gives 0 and leaves out untouched; the user manager then shows no form, as
    // the "unknown user" cases expect.
    int GetUserInformation(const std::string& name, CProfileRecord& out) override {
        auto found = users.find(name);
        if (found == users.end()) return 0;
        out = found->second;
        return 1;
    }

    bool started = true;
    std::list<CConnectionInfo> connections;
    std::map<std::string, CProfileRecord> users;
    std::vector<unsigned> terminated;
};

// Each test gets a fresh temporary home holding a webadmin directory with the two index templates,
// the createuser template, a stylesheet and a wsdl file. users.pro.html lies one level above,
// outside the web directory, as the target of the escape attempts.
class SoapPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_web = m_home.Path() / "webadmin";
        fs::create_directories(m_web);
        WriteFileBytes(m_web / "index.begin.template", "<begin>");
        WriteFileBytes(m_web / "index.end.template", "<end>");
        // Seven %s fill the fields between the bars, and the literal "100%%" shows whether %%
        // comes out as one %.
        WriteFileBytes(m_web / "usermanager.createuser.template",
                       "[name=%s|%s|%s|anon=%s|simple=%s|disabled=%s|rows=%s|100%%]");
        // The capital extension is still expected to be served as text/css.
        WriteFileBytes(m_web / "style.CSS", "body {}");
        WriteFileBytes(m_web / "Vintrell.wsdl", "<definitions/>");
        WriteFileBytes(m_home.Path() / "users.pro.html", "secret users");
        m_server.SetWebDirectory(m_web.string());
    }

    // The page is chosen from path, with its raw query string, while form values come from query,
    // so the tests fill both.
    WebAnswer Get(const std::string& path,
                  std::vector<std::pair<std::string, std::string>> query = {},
                  bool fromAnotherOrigin = false) {
        WebRequest request;
        request.path = path;
        request.query = std::move(query);
        request.fromAnotherOrigin = fromAnotherOrigin;
        return m_server.AnswerWebRequest(request);
    }

    // A user with no roots, enough for the pages to list and select it.
    static CProfileRecord User(const std::string& name) {
        CProfileRecord record(name, "pw", false, 2, true, false);
        return record;
    }

    TempDir m_home;
    fs::path m_web;
    FakeServer m_server;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The token the connection form of page carries; empty when it has none.
std::string FormToken(const std::string& page) {
    // The exact markup of the hidden field: a change in quoting or attribute order on the page
    // makes this return empty, and the length assertions then fail.
    const std::string start = "<input type='hidden' name='Token' value='";
    const size_t at = page.find(start);
    if (at == std::string::npos) return {};
    // The value ends at the next single quote; with none, the result is empty.
    const size_t end = page.find('\'', at + start.size());
    return end == std::string::npos ? std::string()
                                    : page.substr(at + start.size(), end - at - start.size());
}

}  // namespace

// A page path needs its "?" and no unknown parameter ("/usermanager" and "/?x=1" are 404). Only
// some file types are served (".txt" is not), and no spelling of a path out of the web directory,
// whether relative, absolute, drive-lettered or backslashed, reaches users.pro.html.
TEST_F(SoapPagesTest, PathsLeadToTheirPagesFilesOrNotFound) {
    struct Case {
        const char* path;
        int status;
        const char* contentType;
        const char* marker;  // a text the answer holds
    };
    const Case cases[] = {
        {"/", 200, "text/html", "Currently Connected Users"},
        {"/?", 200, "text/html", "Currently Connected Users"},
        {"/usermanager?", 200, "text/html", "User Manager"},
        {"/getuser?User=x", 200, "text/html", "User Manager"},
        {"/connection?", 200, "text/html", "Currently Connected Users"},
        {"/?x=1", 404, "", ""},
        {"/usermanager?x=1", 404, "", ""},
        {"/usermanager", 404, "", ""},
        {"/style.CSS", 200, "text/css", "body {}"},
        {"/Vintrell.wsdl", 200, "text/xml", "<definitions/>"},
        {"/readme.txt", 404, "", ""},
        {"/missing.html", 404, "", ""},
        {"/../users.pro.html", 404, "", ""},
        {"/a/../../users.pro.html", 404, "", ""},
        {"//etc/passwd.html", 404, "", ""},
        {"/c:/users.pro.html", 404, "", ""},
        {"/..\\users.pro.html", 404, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const WebAnswer answer = Get(c.path);
        EXPECT_EQ(answer.status, c.status);
        // For a refused path the status alone matters.
        if (c.status != 200) continue;
        EXPECT_EQ(answer.contentType, c.contentType);
        EXPECT_TRUE(Contains(answer.body, c.marker)) << answer.body;
    }
}

// A link or directory is judged by what it leads to: a link out of the web directory and a
// directory named like a page are refused, while a link to a file inside is served.
TEST_F(SoapPagesTest, StaticFilesNeverLeaveTheWebDirectoryThroughLinks) {
    fs::create_symlink(m_home.Path() / "users.pro.html", m_web / "escape.html");
    fs::create_directory(m_web / "folder.html");
    fs::create_directory(m_web / "inner");
    WriteFileBytes(m_web / "inner" / "page.html", "inside");
    // The relative target resolves inside the web directory, so the link is followed.
    fs::create_symlink("inner/page.html", m_web / "alias.html");

    EXPECT_EQ(Get("/escape.html").status, 404);
    EXPECT_EQ(Get("/folder.html").status, 404);
    EXPECT_EQ(Get("/inner/page.html").body, "inside");
    EXPECT_EQ(Get("/alias.html").body, "inside");
}

TEST_F(SoapPagesTest, MainPageShowsTheConnectionsShadingEverySecondRowAndEscapingClientText) {
    // The expected rows print the first value as checkbox value and first cell, then the second
    // value, then the text, then the address.
    m_server.connections = {{4, 1, "127.0.0.1", "<script>alert(1)</script>"},
                            {9, 2, "10.0.0.1", "o'neil & \"co\""}};
    const std::string page = Get("/").body;

    // rfind at position 0 is a starts-with test: the page opens with the begin template.
    EXPECT_EQ(page.rfind("<begin>", 0), 0u);
    EXPECT_TRUE(page.ends_with("<end>"));
    EXPECT_TRUE(Contains(page, "<span style='color:green'>Online</span>"));
    EXPECT_TRUE(Contains(page,
                         "<tr><td><input type='checkbox' name='ID' value='4'></td><td>4</td>"
                         "<td>1</td><td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"
                         "<td>127.0.0.1</td></tr>"));
    // The first row has no bgcolor and the second has #FFFFE6, so shading starts with the second
    // row.
    EXPECT_TRUE(Contains(page,
                         "<tr><td bgcolor = '#FFFFE6'><input type='checkbox' name='ID' "
                         "value='9'></td><td bgcolor = '#FFFFE6'>9</td>"));
    // Single quote, ampersand and double quote all become entities, so client text can stand in an
    // element or a quoted attribute.
    EXPECT_TRUE(Contains(page, "o&#39;neil &amp; &quot;co&quot;"));
    EXPECT_FALSE(Contains(page, "<script>"));
}

TEST_F(SoapPagesTest, StoppedServerShowsOnlyTheOfflineLine) {
    m_server.started = false;
    m_server.connections = {{4, 1, "127.0.0.1", "anna"}};
    m_server.users["anna"] = User("anna");

    const std::string main = Get("/?").body;
    EXPECT_TRUE(Contains(main, "<span style='color:red'>Offline</span>"));
    EXPECT_FALSE(Contains(main, "Currently Connected Users"));
    // Even a valid Get User request for an existing user shows neither the select nor the form
    // while stopped.
    const std::string manager = Get("/getuser?", {{"User", "anna"}, {"Submit", "Get User"}}).body;
    EXPECT_TRUE(Contains(manager, "Offline"));
    EXPECT_FALSE(Contains(manager, "<select"));
    EXPECT_FALSE(Contains(manager, "[name="));
}

// The token comes from the main page's form. The first request ends 3 and 7 in order; a Submit
// other than "Terminate Connection", and the right request while the server is stopped, end
// nothing.
TEST_F(SoapPagesTest, ConnectionPageTerminatesTheChosenConnectionsOnlyWhenAsked) {
    const std::string token = FormToken(Get("/").body);
    ASSERT_EQ(token.size(), 32u);
    const std::vector<std::pair<std::string, std::string>> terminate = {
        {"ID", "3"}, {"ID", "7"}, {"Token", token}, {"Submit", "Terminate Connection"}};
    const WebAnswer answer = Get("/connection?ID=3&ID=7&Submit=Terminate+Connection", terminate);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(Contains(answer.body, "Currently Connected Users"));
    EXPECT_EQ(m_server.terminated, (std::vector<unsigned>{3, 7}));

    m_server.terminated.clear();
    Get("/connection?ID=3", {{"ID", "3"}, {"Token", token}, {"Submit", "Other"}});
    m_server.started = false;
    Get("/connection?ID=3&Submit=Terminate+Connection", terminate);
    EXPECT_TRUE(m_server.terminated.empty());
}

// Each server object issues its own 32-character token, so a token from one run is refused by
// another.
TEST_F(SoapPagesTest, ConnectionPageTerminatesOnlyWithTheTokenOfThisRunsOwnForm) {
    const std::string token = FormToken(Get("/").body);
    // Another run (another endpoint object) has a token of its own.
    FakeServer other;
    other.SetWebDirectory(m_web.string());
    WebRequest main;
    main.path = "/";
    const std::string otherToken = FormToken(other.AnswerWebRequest(main).body);
    ASSERT_EQ(otherToken.size(), 32u);
    EXPECT_NE(otherToken, token);

    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> token;
    } refused[] = {
        {"no token", {}},
        {"empty", {{"Token", ""}}},
        {"another run's", {{"Token", otherToken}}},
        {"cut short", {{"Token", token.substr(0, 31)}}},
        {"longer", {{"Token", token + "0"}}},
        {"the right one before a wrong one", {{"Token", token}, {"Token", otherToken}}},
    };
    // Each query carries ID=3 first and the right Submit last, so only the token differs between
    // cases; every one gets 403 and nothing is terminated.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto query = c.token;
        query.insert(query.begin(), {"ID", "3"});
        query.emplace_back("Submit", "Terminate Connection");
        EXPECT_EQ(Get("/connection?ID=3&Submit=Terminate+Connection", query).status, 403);
    }
    EXPECT_TRUE(m_server.terminated.empty());
}

// A request marked as from another origin is refused even with the right token, while reading the
// main page from there still answers 200.
TEST_F(SoapPagesTest, ConnectionPageRefusesAPageOfAnotherOrigin) {
    const std::string token = FormToken(Get("/").body);
    const WebAnswer answer =
        Get("/connection?ID=3&Submit=Terminate+Connection",
            {{"ID", "3"}, {"Token", token}, {"Submit", "Terminate Connection"}}, true);
    EXPECT_EQ(answer.status, 403);
    EXPECT_TRUE(m_server.terminated.empty());
    // Reading is harmless.
    EXPECT_EQ(Get("/?", {}, true).status, 200);
}

// The expected form shows anon and disabled checked for this record, and each root's flag word
// appears as a six-character column.
TEST_F(SoapPagesTest, UserManagerShowsTheChosenUserAndItsRootsEscaped) {
    CProfileRecord anna("anna", "pw", true, 2, false, true);
    ASSERT_TRUE(anna.AddDirectory("pub", "/srv/pub", 0x83));
    ASSERT_TRUE(anna.AddDirectory("<b>", "/srv/it's", 0x1F));
    m_server.users["anna"] = anna;
    // A name holding a quote and markup checks that the option value is escaped inside its quoted
    // attribute.
    m_server.users["x'><script>"] = User("x'><script>");

    const std::string page =
        Get("/getuser?User=anna&Submit=Get+User", {{"User", "anna"}, {"Submit", "Get User"}}).body;
    EXPECT_TRUE(Contains(page, "<option value='anna'>anna</option>"));
    EXPECT_TRUE(Contains(page, "<option value='x&#39;&gt;&lt;script&gt;'>"));
    EXPECT_TRUE(Contains(page, "Currently selected user: <b>anna</b>"));
    // The second and third fields are filled empty for this record.
    EXPECT_TRUE(Contains(page, "[name=anna|||anon=CHECKED|simple=|disabled=CHECKED|rows=<tr>"));
    EXPECT_TRUE(Contains(page, "<td>/srv/pub</td><td>DU   H</td>"));
    EXPECT_TRUE(Contains(page, "value='&lt;b&gt;'"));
    EXPECT_TRUE(Contains(page, "<td>/srv/it&#39;s</td><td>DURXC </td>"));
    // The template's "100%%" arrives as one %.
    EXPECT_TRUE(Contains(page, "|100%]"));
    EXPECT_FALSE(Contains(page, "<script>"));
}

// Get User for a known user fills the form; no Submit or an unknown one gives the empty form; an
// unknown user or Delete Root gives no form. A User without Submit acts like Get User, except that
// an empty name gives the empty form.
TEST_F(SoapPagesTest, UserManagerFormByItsSubmitValue) {
    m_server.users["anna"] = User("anna");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> query;
        const char* form;  // nullptr: no form
    };
    const Case cases[] = {
        {"no submit", {}, "[name=|||anon=|simple=|disabled=|rows=|100%]"},
        {"other submit",
         {{"User", "anna"}, {"Submit", "Look"}},
         "[name=|||anon=|simple=|disabled=|rows=|100%]"},
        {"unknown user", {{"User", "nobody"}, {"Submit", "Get User"}}, nullptr},
        // A link or a bookmark: the user named without the button is shown as by the button.
        {"user without submit", {{"User", "anna"}}, "[name=anna|"},
        {"empty user without submit",
         {{"User", ""}},
         "[name=|||anon=|simple=|disabled=|rows=|100%]"},
        {"unknown user without submit", {{"User", "nobody"}}, nullptr},
        {"delete root", {{"User", "anna"}, {"Submit", "Delete Root"}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = Get("/getuser?", c.query).body;
        // The user select is shown in every case, with or without a form.
        EXPECT_TRUE(Contains(page, "<select name='User' size='1'>"));
        if (c.form)
            EXPECT_TRUE(Contains(page, c.form)) << page;
        else
            EXPECT_FALSE(Contains(page, "[name=")) << page;
    }
    // A reflected user name is escaped like any other value.
    EXPECT_TRUE(Contains(Get("/getuser?", {{"User", "<img src=x>"}}).body,
                         "Currently selected user: <b>&lt;img src=x&gt;</b>"));
}

// Without the begin and createuser templates the page opens straight with the module table, still
// ends with the end template and still answers 200.
TEST_F(SoapPagesTest, MissingTemplatesLeaveTheirPartOut) {
    fs::remove(m_web / "index.begin.template");
    fs::remove(m_web / "usermanager.createuser.template");
    const WebAnswer answer = Get("/usermanager?");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.rfind("<TABLE class=moduleTable", 0), 0u);
    EXPECT_TRUE(answer.body.ends_with("<end>"));
}

// Each %s takes the next text; %s past the texts vanish and unused texts are dropped; %% gives one
// %, other % sequences and a trailing % stay as they are; inserted texts are not scanned again.
TEST(SoapPageTextTest, FillTemplateTakesTheTextsInOrder) {
    struct Case {
        const char* pageTemplate;
        std::vector<std::string> texts;
        const char* filled;
    };
    const Case cases[] = {
        {"a%sb%sc", {"1", "2"}, "a1b2c"},
        {"%s%s%s", {"1"}, "1"},
        {"100%% %d %x %", {"unused"}, "100% %d %x %"},
        {"%s", {"%s and %%"}, "%s and %%"},
        {"", {"x"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pageTemplate);
        EXPECT_EQ(FillTemplate(c.pageTemplate, c.texts), c.filled);
    }
}

// An existing entity's ampersand is escaped too ("&amp;" becomes "&amp;amp;"), and non-ASCII text
// passes unchanged.
TEST(SoapPageTextTest, HtmlEscapeCoversElementsAndQuotedAttributes) {
    EXPECT_EQ(HtmlEscape("<a href=\"x\" title='y'>&amp;</a>"),
              "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
    EXPECT_EQ(HtmlEscape("plain ü"), "plain ü");
}

// A request with no Origin, Referer or fetch-site header counts as same origin. Host and scheme
// compare without regard to case, and the scheme must match the secure flag. "null", another host
// or port, and a fetch-site of cross-site or same-site count as another origin; Origin decides
// over Referer, and an empty host never matches.
TEST(SoapPageTextTest, RequestsFromPagesOfOtherOriginsAreRecognised) {
    struct Case {
        const char* name;
        RequestOrigin request;
        bool secure;
        bool another;
    };
    const Case cases[] = {
        {"no browser headers", {"admin:10000", "", "", ""}, false, false},
        {"same origin", {"admin:10000", "http://admin:10000", "", "same-origin"}, false, false},
        {"same origin, other letter case",
         {"Admin:10000", "HTTP://admin:10000", "", ""},
         false,
         false},
        {"typed in the address bar", {"admin:10000", "", "", "none"}, false, false},
        {"referer of the same origin",
         {"admin:10000", "", "http://admin:10000/?", ""},
         false,
         false},
        {"https", {"admin:10000", "https://admin:10000", "", ""}, true, false},
        {"other host", {"admin:10000", "http://evil.example", "", ""}, false, true},
        {"other port", {"admin:10000", "http://admin:10001", "", ""}, false, true},
        {"other scheme", {"admin:10000", "http://admin:10000", "", ""}, true, true},
        {"opaque origin", {"admin:10000", "null", "", ""}, false, true},
        {"referer elsewhere", {"admin:10000", "", "http://evil.example/page", ""}, false, true},
        {"origin wins over referer",
         {"admin:10000", "http://evil.example", "http://admin:10000/", ""},
         false,
         true},
        {"cross-site fetch", {"admin:10000", "", "", "cross-site"}, false, true},
        {"same-site fetch", {"admin:10000", "", "", "same-site"}, false, true},
        {"origin without host", {"", "http://admin:10000", "", ""}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NamesAnotherOrigin(c.request, c.secure), c.another);
    }
}
