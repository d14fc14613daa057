#pragma once
// A small DOM for the system's XML files (the IP block list), on libxml2.
//
// Loading never touches the network and never reads or expands external entities or DTDs.
// Whitespace between elements and comments are not elements: child access by index counts
// element children only. Texts go in and come out as UTF-8 whatever the file's encoding;
// Save writes the encoding the caller names (blockList.xml is ISO-8859-1) through an atomic
// replace, so a failed save keeps the old file.
//
// Node wrappers point into their document: they are valid while the document lives and is not
// loaded again. A document and its nodes are used by one thread at a time.
//
// Failures: Load, LoadXML and Save report by their result (GetLastError says why). Changing a
// node throws CVintrellException when libxml2 refuses (an invalid element or attribute name,
// no memory). Operations on an empty node wrapper do nothing and return empty values; elements
// and attributes are the nodes that change (an attribute takes only SetText).

#include <cstdint>
#include <string>

// libxml2's own names for its document and node.
struct _xmlDoc;   // NOLINT(bugprone-reserved-identifier)
struct _xmlNode;  // NOLINT(bugprone-reserved-identifier)

class CXmlNodeWrapper {
public:
    CXmlNodeWrapper() = default;
    explicit CXmlNodeWrapper(_xmlNode* node) : m_node(node) {}

    bool IsValid() const { return m_node != nullptr; }

    // Element children only; 0 without a node.
    long GetChildCount() const;
    // The element child at index (from 0); empty when there is none.
    CXmlNodeWrapper GetChildNode(int index) const;
    // A new element named name before the element child at index, or last when there is none.
    CXmlNodeWrapper InsertNode(int index, const std::string& name);

    // Sets (or replaces) an attribute; numbers are written in decimal.
    void SetAttribute(const std::string& name, const std::string& value);
    void SetAttribute(const std::string& name, const char* value) {
        SetAttribute(name, std::string(value));
    }
    void SetAttribute(const std::string& name, int value);
    void SetAttribute(const std::string& name, int64_t value);
    // The attribute's text; empty when the node or the attribute is missing.
    std::string GetAttribute(const std::string& name) const;
    // The attribute's text read as a decimal number (leading blanks skipped, reading stops at
    // the first character that is not part of it); 0 when missing or not a number.
    int GetAttributeInt(const std::string& name) const;
    int64_t GetAttributeInt64(const std::string& name) const;

    // Replaces the node's content with text (stored as text: markup characters are escaped).
    void SetText(const std::string& text);
    // The text below the node, all descendants' text in document order.
    std::string GetText() const;

    // The first element, attribute or text node that xpath selects, relative to this node;
    // empty when there is none or the expression is invalid.
    CXmlNodeWrapper SelectSingleNode(const std::string& xpath) const;

private:
    _xmlNode* m_node = nullptr;
};

class CXmlDocumentWrapper {
public:
    CXmlDocumentWrapper();
    ~CXmlDocumentWrapper();
    CXmlDocumentWrapper(const CXmlDocumentWrapper&) = delete;
    CXmlDocumentWrapper& operator=(const CXmlDocumentWrapper&) = delete;

    // Parses the file at path; false (and the document left empty) when it cannot be read or is
    // not well-formed XML.
    bool Load(const std::string& path);
    // Parses xml text (the block list starts from a template this way).
    bool LoadXML(const std::string& xml);

    // Writes the document to path (empty: the path it was loaded from) with mode fileMode.
    // encoding names the output encoding; empty keeps the one the document declares (UTF-8
    // when none). Characters the encoding lacks are written as character references.
    bool Save(const std::string& path = {}, const std::string& encoding = {},
              unsigned fileMode = 0644);
    // The text Save writes, into out (the same encoding rule); false when there is no
    // document or it cannot be written in that encoding.
    bool ToText(std::string& out, const std::string& encoding = {});

    // The root element; empty without a document.
    CXmlNodeWrapper GetDocumentElement() const;

    // Why the last Load, LoadXML or Save failed.
    const std::string& GetLastError() const { return m_lastError; }

private:
    bool Parse(const std::string& text, const std::string& path);
    void Free();

    _xmlDoc* m_document = nullptr;
    std::string m_path;
    std::string m_lastError;
};
