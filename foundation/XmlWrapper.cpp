/*
 * Puts a small DOM over libxml2. A document object parses text or a file into one libxml2 tree
 * that it owns and frees. Node wrappers are raw pointers into that tree; they read and change
 * elements, attributes and text. Parsing runs through a parser context with fixed options, so the
 * error comes from that context. Writing dumps the tree into memory in the chosen encoding and
 * hands the bytes to an atomic file replace. A failed node change throws, while a failed load or
 * save sets m_lastError and returns false.
 */
#include "foundation/XmlWrapper.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <climits>
#include <memory>
#include <sstream>

#include "foundation/VintrellException.h"
#include "platform/AtomicFile.h"
#include "platform/File.h"

namespace {

// SECURITY: no XML_PARSE_NOENT, XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR, XML_PARSE_DTDVALID or
// XML_PARSE_XINCLUDE: external entities and DTDs are never read, and entities are never
// substituted; XML_PARSE_NONET refuses any network fetch besides.
constexpr int ParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// The function-local static runs xmlInitParser exactly once, even when several threads make their
// first document at the same time.
void InitializeLibXml() {
    // libxml2 must be set up once before threads use it.
    static const bool initialized = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialized;
}

// The pointer borrows text's buffer, so it is valid only while text lives unchanged.
const xmlChar* ToXml(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// A null libxml2 string, such as an absent content, becomes an empty string.
std::string FromXml(const xmlChar* text) {
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// Lets unique_ptr release buffers that libxml2 allocated, through libxml2's own xmlFree.
struct XmlFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFree>;

std::string DescribeError(const xmlError* error, const std::string& fallback) {
    if (!error || !error->message) return fallback;
    std::string message = error->message;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    if (error->line > 0) message = "line " + std::to_string(error->line) + ": " + message;
    return message;
}

// Text and CDATA below node. Entity references are skipped rather than expanded: an entity is
// never read from outside, and a nested internal one cannot blow the text up.
void AppendText(const xmlNode* node, std::string& text) {
    // Walks all descendants depth first, so the text comes out in document order; comments and
    // processing instructions add nothing.
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            text += FromXml(child->content);
        else if (child->type == XML_ELEMENT_NODE)
            AppendText(child, text);
    }
}

// Validates before libxml2 is asked to create anything, so a bad name never reaches the tree.
void RequireValidName(const std::string& name, const char* what) {
    if (name.empty() || xmlValidateName(ToXml(name), 0) != 0)
        throw CVintrellException("Invalid XML " + std::string(what) + " name \"" + name + "\"");
}

template <class Number>
Number ReadNumber(const std::string& text) {
    // Extraction stops at the first character that cannot continue the number. A value out of
    // range leaves the type's largest or smallest value, following the standard num_get rule.
    std::istringstream in(text);
    Number value = 0;
    in >> value;
    return value;
}

// Installed as the context's error handler, so that a bad expression only makes the evaluation
// return null.
void IgnoreXPathError(void*, xmlError*) {}

bool IsElement(const xmlNode* node) { return node && node->type == XML_ELEMENT_NODE; }

}  // namespace

// ---- CXmlNodeWrapper

long CXmlNodeWrapper::GetChildCount() const {
    // Counts only element children; text, comment and whitespace nodes are not included.
    return m_node ? static_cast<long>(xmlChildElementCount(m_node)) : 0;
}

CXmlNodeWrapper CXmlNodeWrapper::GetChildNode(int index) const {
    if (!m_node || index < 0) return {};
    // Linear scan that counts index down; index 2 yields the third element child, skipping any
    // text between.
    for (xmlNode* child = xmlFirstElementChild(m_node); child; child = xmlNextElementSibling(child))
        if (index-- == 0) return CXmlNodeWrapper(child);
    return {};
}

CXmlNodeWrapper CXmlNodeWrapper::InsertNode(int index, const std::string& name) {
    // Only an element can take a child; any other node, or an empty wrapper, gives an empty result
    // without throwing.
    if (!IsElement(m_node)) return {};
    RequireValidName(name, "element");
    // The element is created detached, so until it is linked into the tree this function alone
    // must free it.
    xmlNode* element = xmlNewDocNode(m_node->doc, nullptr, ToXml(name), nullptr);
    if (!element) throw CVintrellException("Unable to create XML element " + name);
    // A negative index or one past the last element child gives an empty wrapper, and the new
    // element is then appended at the end.
    CXmlNodeWrapper before = GetChildNode(index);
    xmlNode* added =
        before.IsValid() ? xmlAddPrevSibling(before.m_node, element) : xmlAddChild(m_node, element);
    if (!added) {
        // The link failed, so the tree does not own the element; it is freed here.
        xmlFreeNode(element);
        throw CVintrellException("Unable to insert XML element " + name);
    }
    return CXmlNodeWrapper(added);
}

void CXmlNodeWrapper::SetAttribute(const std::string& name, const std::string& value) {
    if (!IsElement(m_node)) return;
    RequireValidName(name, "attribute");
    // xmlSetProp stores value as text; it is escaped when the document is written.
    if (!xmlSetProp(m_node, ToXml(name), ToXml(value)))
        throw CVintrellException("Unable to set XML attribute " + name);
}

void CXmlNodeWrapper::SetAttribute(const std::string& name, int value) {
    SetAttribute(name, std::to_string(value));
}

void CXmlNodeWrapper::SetAttribute(const std::string& name, int64_t value) {
    SetAttribute(name, std::to_string(value));
}

std::string CXmlNodeWrapper::GetAttribute(const std::string& name) const {
    if (!IsElement(m_node)) return {};
    // Only attributes present on the element; DTD defaults are never consulted.
    for (const xmlAttr* attribute = m_node->properties; attribute; attribute = attribute->next) {
        // Only an attribute without a namespace matches, so a prefixed attribute such as x:id is
        // never found under the name id.
        if (attribute->ns == nullptr && FromXml(attribute->name) == name) {
            std::string text;
            // An attribute's value is held as child text nodes, so the same walk that collects
            // element text gathers it.
            AppendText(reinterpret_cast<const xmlNode*>(attribute), text);
            return text;
        }
    }
    return {};
}

int CXmlNodeWrapper::GetAttributeInt(const std::string& name) const {
    return ReadNumber<int>(GetAttribute(name));
}

int64_t CXmlNodeWrapper::GetAttributeInt64(const std::string& name) const {
    return ReadNumber<int64_t>(GetAttribute(name));
}

void CXmlNodeWrapper::SetText(const std::string& text) {
    // Accepts an attribute node as well as an element, as SelectSingleNode can return one.
    if (!IsElement(m_node) && !(m_node && m_node->type == XML_ATTRIBUTE_NODE)) return;
    // xmlNodeSetContent would read entity references out of the text; an empty content and
    // a text node added to it keep the text as it is.
    xmlNodeSetContent(m_node, nullptr);
    if (text.empty()) return;
    // Takes the bytes as they are, with no entity parsing; the explicit length means the text is
    // not cut at an embedded NUL.
    xmlNode* textNode = xmlNewDocTextLen(m_node->doc, ToXml(text), static_cast<int>(text.size()));
    if (!textNode || !xmlAddChild(m_node, textNode)) {
        // Reached when creating or linking the text node failed, so the node is not yet part of
        // the tree.
        xmlFreeNode(textNode);
        throw CVintrellException("Unable to set XML text");
    }
}

std::string CXmlNodeWrapper::GetText() const {
    if (!m_node) return {};
    // A text or CDATA node holds its text itself rather than in children.
    if (m_node->type == XML_TEXT_NODE || m_node->type == XML_CDATA_SECTION_NODE)
        return FromXml(m_node->content);
    std::string text;
    AppendText(m_node, text);
    return text;
}

CXmlNodeWrapper CXmlNodeWrapper::SelectSingleNode(const std::string& xpath) const {
    if (!m_node || !m_node->doc) return {};
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> context(
        xmlXPathNewContext(m_node->doc), xmlXPathFreeContext);
    if (!context) return {};
    // Relative expressions start from this node rather than the document root.
    context->node = m_node;
    context->error = IgnoreXPathError;
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
        xmlXPathEvalExpression(ToXml(xpath), context.get()), xmlXPathFreeObject);
    // An expression that yields a number, string or boolean (count(), for one) gives an empty
    // result, as does an empty node set.
    if (!result || result->type != XPATH_NODESET || !result->nodesetval ||
        result->nodesetval->nodeNr == 0)
        return {};
    xmlNode* node = result->nodesetval->nodeTab[0];
    // A namespace node is a copy that goes with the result, and the document node is no
    // element to work on.
    if (node->type == XML_NAMESPACE_DECL || node->type == XML_DOCUMENT_NODE) return {};
    return CXmlNodeWrapper(node);
}

// ---- CXmlDocumentWrapper

CXmlDocumentWrapper::CXmlDocumentWrapper() { InitializeLibXml(); }

CXmlDocumentWrapper::~CXmlDocumentWrapper() { Free(); }

// Can be called repeatedly; nulling the pointer keeps the destructor from freeing the tree twice.
void CXmlDocumentWrapper::Free() {
    if (m_document) xmlFreeDoc(m_document);
    m_document = nullptr;
}

bool CXmlDocumentWrapper::Load(const std::string& path) {
    // Dropping the old tree first means any failure below leaves no document, and any wrapper
    // taken from the old tree is invalidated.
    Free();
    // Read here rather than by libxml2, which would take a path for a URL and unpack gzip.
    auto text = ReadWholeFile(path);
    if (!text) {
        m_lastError = text.Error().Describe();
        return false;
    }
    if (!Parse(text.Value(), path)) return false;
    // The path is kept only after a successful parse, so Save with no path writes back only to a
    // file that loaded.
    m_path = path;
    return true;
}

bool CXmlDocumentWrapper::LoadXML(const std::string& xml) {
    Free();
    // With no path recorded, a later Save without a path fails.
    m_path.clear();
    return Parse(xml, {});
}

bool CXmlDocumentWrapper::Parse(const std::string& text, const std::string& path) {
    // xmlCtxtReadMemory takes its length as an int, so a larger text could not be passed whole.
    if (text.size() > INT_MAX) {
        m_lastError = "XML document too large";
        return false;
    }
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> parser(xmlNewParserCtxt(),
                                                                      xmlFreeParserCtxt);
    if (!parser) {
        m_lastError = "Unable to create an XML parser";
        return false;
    }
    m_document = xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()),
                                   path.empty() ? nullptr : path.c_str(), nullptr, ParseOptions);
    // A tree may come back even when the input was not well-formed, so both conditions are checked
    // before the document is kept.
    if (!m_document || !parser->wellFormed) {
        m_lastError = DescribeError(xmlCtxtGetLastError(parser.get()), "Not well-formed XML");
        Free();
        return false;
    }
    return true;
}

bool CXmlDocumentWrapper::Save(const std::string& path, const std::string& encoding,
                               unsigned fileMode) {
    const std::string target = path.empty() ? m_path : path;
    // Without a document, the check is left to ToText, which reports "No XML document" instead.
    if (m_document && target.empty()) {
        m_lastError = "No file to save the XML document to";
        return false;
    }
    std::string text;
    if (!ToText(text, encoding)) return false;
    // The text is fully serialised before the file is touched, so an encoding failure leaves the
    // file as it was.
    if (auto saved = ReplaceFileAtomically(target, text, fileMode); !saved) {
        m_lastError = saved.Error().Describe();
        return false;
    }
    return true;
}

bool CXmlDocumentWrapper::ToText(std::string& out, const std::string& encoding) {
    if (!m_document) {
        m_lastError = "No XML document";
        return false;
    }
    std::string outputEncoding = encoding;
    // The document's declared encoding is used, with UTF-8 when it declares none.
    if (outputEncoding.empty())
        outputEncoding = m_document->encoding ? FromXml(m_document->encoding) : "UTF-8";

    xmlChar* raw = nullptr;
    int size = 0;
    // Format 0 adds no indentation; since NOBLANKS dropped whitespace-only text when parsing, the
    // output has no whitespace between elements.
    xmlDocDumpFormatMemoryEnc(m_document, &raw, &size, outputEncoding.c_str(), 0);
    XmlText output(raw);
    if (!output || size < 0) {
        m_lastError = "Unable to write the XML document as " + outputEncoding;
        return false;
    }
    // Copies exactly size bytes, which keeps any NUL bytes (as in UTF-16 output) inside the
    // string.
    out.assign(reinterpret_cast<const char*>(output.get()), static_cast<size_t>(size));
    return true;
}

CXmlNodeWrapper CXmlDocumentWrapper::GetDocumentElement() const {
    return m_document ? CXmlNodeWrapper(xmlDocGetRootElement(m_document)) : CXmlNodeWrapper();
}
