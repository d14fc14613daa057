/*
 * Tests CXmlDocumentWrapper and CXmlNodeWrapper: loading and saving files or strings, walking
 * children and XPath selections, inserting nodes and setting values, reading attributes as
 * numbers, escaping, ISO-8859-1 round trips and the handling of entities and DTDs. Failures show
 * as false returns, empty strings or invalid node wrappers; only malformed element or attribute
 * names throw CVintrellException. Strings passed in and read back are UTF-8, whatever encoding the
 * file declares.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "foundation/VintrellException.h"
#include "foundation/XmlWrapper.h"
#include "platform/Socket.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A document declaring ISO-8859-1 with an empty blockList under the root, the starting point for
// insertion and encoding cases.
const char* const BlockListTemplate =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
    "<vintrell><blockList></blockList></vintrell>";

}  // namespace

TEST(XmlWrapper, AnEmptyOrBrokenDocumentFailsWithoutThrowing) {
    TempDir dir;
    CXmlDocumentWrapper document;
    // A document never loaded has nothing to save: Save fails and creates no file.
    EXPECT_FALSE(document.Save((dir.Path() / "out.xml").string()));
    EXPECT_FALSE(document.GetDocumentElement().IsValid());
    EXPECT_FALSE(fs::exists(dir.Path() / "out.xml"));

    const fs::path broken = dir.Path() / "broken.xml";
    // The blockList element is never closed, so parsing fails, GetLastError gives the reason and
    // the document has no root.
    WriteFileBytes(broken, "<vintrell><blockList></vintrell>");
    EXPECT_FALSE(document.Load(broken.string()));
    EXPECT_FALSE(document.GetLastError().empty());
    EXPECT_FALSE(document.GetDocumentElement().IsValid());
    EXPECT_FALSE(document.Load((dir.Path() / "missing.xml").string()));
    EXPECT_FALSE(document.LoadXML("not xml"));

    // A default node wrapper holds no node, and each accessor then gives an empty or invalid
    // result.
    CXmlNodeWrapper none;
    EXPECT_EQ(none.GetChildCount(), 0);
    EXPECT_FALSE(none.InsertNode(0, "item").IsValid());
    EXPECT_EQ(none.GetAttribute("x"), "");
    EXPECT_EQ(none.GetText(), "");
    EXPECT_FALSE(none.SelectSingleNode("x").IsValid());
}

TEST(XmlWrapper, WhitespaceAndCommentsAreNotChildElements) {
    CXmlDocumentWrapper document;
    ASSERT_TRUE(document.LoadXML(
        "<vintrell>\n  <blockList mode=\"denyListed\">\n    <!-- first -->\n"
        "    <item type=\"single\"/>\n    <?pi data?>\n    <item type=\"range\"/>\n"
        "  </blockList>\n</vintrell>\n"));
    CXmlNodeWrapper list = document.GetDocumentElement().SelectSingleNode("blockList");
    ASSERT_TRUE(list.IsValid());
    EXPECT_EQ(list.GetAttribute("mode"), "denyListed");
    // Only element nodes count as children: whitespace text, the comment and the processing
    // instruction are skipped, so the items sit at 0 and 1 and any other index gives an invalid
    // wrapper.
    EXPECT_EQ(list.GetChildCount(), 2);
    EXPECT_EQ(list.GetChildNode(0).GetAttribute("type"), "single");
    EXPECT_EQ(list.GetChildNode(1).GetAttribute("type"), "range");
    EXPECT_FALSE(list.GetChildNode(2).IsValid());
    EXPECT_FALSE(list.GetChildNode(-1).IsValid());

    // An attribute can be selected as a node and read with GetText, but a namespace node or the
    // document root gives an invalid wrapper.
    EXPECT_EQ(list.SelectSingleNode("@mode").GetText(), "denyListed");
    EXPECT_FALSE(list.SelectSingleNode("namespace::*").IsValid());
    EXPECT_FALSE(list.SelectSingleNode("/").IsValid());
}

TEST(XmlWrapper, InsertNodeAtAnIndexOrAtTheEnd) {
    CXmlDocumentWrapper document;
    ASSERT_TRUE(document.LoadXML(BlockListTemplate));
    CXmlNodeWrapper list = document.GetDocumentElement().GetChildNode(0);
    struct Step {
        int index;
        const char* name;
    } steps[] = {{0, "b"}, {1, "d"}, {1, "c"}, {0, "a"}, {99, "e"}};  // 1 first: index == count
    // Trace: b; b d; b c d; a b c d; then 99, past the count, appends e.
    for (const Step& step : steps)
        list.InsertNode(step.index, step.name).SetAttribute("n", step.name);
    std::string order;
    for (int i = 0; i < list.GetChildCount(); ++i) order += list.GetChildNode(i).GetAttribute("n");
    EXPECT_EQ(order, "abcde");
    EXPECT_TRUE(list.SelectSingleNode("c[@n='c']").IsValid()) << "elements carry their names";
    // Invalid names throw, while an unparsable XPath only gives an invalid wrapper.
    EXPECT_THROW(list.InsertNode(0, "not a name"), CVintrellException);
    EXPECT_THROW(list.SetAttribute("1x", "v"), CVintrellException);
    EXPECT_FALSE(list.SelectSingleNode("[[invalid").IsValid());
}

TEST(XmlWrapper, AttributesReadAsNumbersLikeAStream) {
    CXmlDocumentWrapper document;
    ASSERT_TRUE(document.LoadXML("<e a=\"42abc\" b=\" 7\" c=\"x1\" d=\"-1\" e=\"\"/>"));
    CXmlNodeWrapper e = document.GetDocumentElement();
    // Values beyond the int range are kept through SetAttribute and GetAttributeInt64.
    e.SetAttribute("big", int64_t{5000000000});
    e.SetAttribute("time", int64_t{-1700000000000});
    struct Case {
        const char* name;
        int asInt;
    } cases[] = {{"a", 42}, {"b", 7}, {"c", 0}, {"d", -1}, {"e", 0}, {"missing", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(e.GetAttributeInt(c.name), c.asInt);
    }
    EXPECT_EQ(e.GetAttributeInt64("big"), 5000000000);
    EXPECT_EQ(e.GetAttributeInt64("time"), -1700000000000);
    // Setting an existing attribute replaces its value.
    e.SetAttribute("a", "replaced");
    EXPECT_EQ(e.GetAttribute("a"), "replaced");
}

TEST(XmlWrapper, TextIsStoredAsTextAndReplacesTheContent) {
    TempDir dir;
    const fs::path path = dir.Path() / "text.xml";
    CXmlDocumentWrapper document;
    ASSERT_TRUE(document.LoadXML("<e><old/>old text</e>"));
    CXmlNodeWrapper e = document.GetDocumentElement();
    // SetText removes the old child element and text and keeps the string literally: "&amp;" stays
    // five characters, not decoded.
    e.SetText("a < b & c > d &amp; \"q\"");
    EXPECT_EQ(e.GetChildCount(), 0);
    // Markup characters in an attribute are escaped on save and come back unchanged on load.
    e.SetAttribute("v", "<&\"'>");
    ASSERT_TRUE(document.Save(path.string(), "UTF-8"));

    CXmlDocumentWrapper reloaded;
    ASSERT_TRUE(reloaded.Load(path.string()));
    EXPECT_EQ(reloaded.GetDocumentElement().GetText(), "a < b & c > d &amp; \"q\"");
    EXPECT_EQ(reloaded.GetDocumentElement().GetAttribute("v"), "<&\"'>");
}

TEST(XmlWrapper, IsoLatin1DocumentRoundTripsNonAsciiText) {
    TempDir dir;
    const fs::path path = dir.Path() / "blockList.xml";
    const std::string text = "Z\u00fcrich caf\u00e9 \u00ff\u00c0";  // UTF-8 in our strings
    const std::string outside = "\u20ac \u4e2d";                    // not in ISO-8859-1
    {
        CXmlDocumentWrapper document;
        ASSERT_TRUE(document.LoadXML(BlockListTemplate));
        CXmlNodeWrapper item =
            document.GetDocumentElement().SelectSingleNode("blockList").InsertNode(0, "item");
        item.SetText(text);
        // Characters outside ISO-8859-1 still come back unchanged after reload, though the file is
        // saved in that encoding.
        item.SetAttribute("note", outside);
        ASSERT_TRUE(document.Save(path.string())) << document.GetLastError();
    }
    const std::string bytes = ReadFileBytes(path);
    EXPECT_NE(bytes.find("encoding=\"ISO-8859-1\""), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("Z\xfcrich caf\xe9 \xff\xc0"), std::string::npos)
        << "the text is stored in ISO-8859-1: " << bytes;

    CXmlDocumentWrapper reloaded;
    ASSERT_TRUE(reloaded.Load(path.string())) << reloaded.GetLastError();
    CXmlNodeWrapper item = reloaded.GetDocumentElement().SelectSingleNode("blockList/item");
    EXPECT_EQ(item.GetText(), text);
    EXPECT_EQ(item.GetAttribute("note"), outside);

    // Saving again to the path it came from keeps the declared encoding.
    item.SetText(text + "!");
    ASSERT_TRUE(reloaded.Save());
    EXPECT_NE(ReadFileBytes(path).find("Z\xfcrich caf\xe9 \xff\xc0!"), std::string::npos);
}

// SECURITY: a file with a DOCTYPE must not make the parser read local files or reach the
// network. The listener would see any fetch of the DTDs and entities below.
TEST(XmlWrapper, ExternalEntitiesAndDtdsAreNeitherFetchedNorExpanded) {
    TempDir dir;
    const fs::path secret = dir.Path() / "secret.txt";
    WriteFileBytes(secret, "TOPSECRET");
    // Binding port 0 lets the system choose a free port; LocalOf reads it back to build the URL
    // the DTDs and entities point at.
    auto listener = ListenTcp(SocketAddress::FromIPv4("127.0.0.1", 0).Value());
    ASSERT_TRUE(listener.Ok());
    auto bound = SocketAddress::LocalOf(listener.Value().Get());
    ASSERT_TRUE(bound.Ok());
    const std::string url = "http://127.0.0.1:" + std::to_string(bound.Value().Port());

    // External entities by file URL and by plain path, an external DTD, a parameter entity and an
    // entity over HTTP, and nested entities that would expand to 4 × 100,000 = 400,000 characters.
    const std::string cases[] = {
        "<!DOCTYPE v [<!ENTITY ext SYSTEM \"file://" + secret.string() + "\">]><v><a>&ext;</a></v>",
        "<!DOCTYPE v [<!ENTITY ext SYSTEM \"" + secret.string() + "\">]><v><a>&ext;</a></v>",
        "<!DOCTYPE v SYSTEM \"" + url + "/evil.dtd\"><v><a>&ext;</a></v>",
        "<!DOCTYPE v [<!ENTITY % remote SYSTEM \"" + url + "/evil.ent\"> %remote;]><v><a/></v>",
        "<!DOCTYPE v [<!ENTITY ext SYSTEM \"" + url + "/evil.txt\">]><v><a>&ext;</a></v>",
        "<!DOCTYPE v [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d "
        "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]><v><a>&e;&e;&e;&e;</a></v>",
    };
    for (const std::string& xml : cases) {
        SCOPED_TRACE(xml);
        const fs::path path = dir.Path() / "doc.xml";
        WriteFileBytes(path, xml);
        CXmlDocumentWrapper document;
        // Loading may fail or succeed; when it succeeds, neither the secret nor the expansion may
        // show in the text or in a saved copy.
        if (document.Load(path.string())) {
            const std::string text = document.GetDocumentElement().GetText();
            EXPECT_EQ(text.find("TOPSECRET"), std::string::npos);
            EXPECT_LT(text.size(), 1000u) << "entities were expanded";
            ASSERT_TRUE(document.Save((dir.Path() / "saved.xml").string()));
            EXPECT_EQ(ReadFileBytes(dir.Path() / "saved.xml").find("TOPSECRET"), std::string::npos);
        }
        // An accept with no connection waiting gives EAGAIN, so any other result means the parser
        // reached the listener.
        auto fetch = TryAccept(listener.Value().Get(), nullptr);
        EXPECT_EQ(fetch.ErrorCode(), EAGAIN) << "the parser connected to the network";
    }
}
