#pragma once
// Finds what gSOAP reads as a NUL character in the XML of a request, fed as it arrives, split
// anywhere. gSOAP ends a text at that character, so a name, password or path sent with one
// would reach an operation cut short, as another text than the one sent.
//
// gSOAP reads a character reference as "&" and then up to seven bytes up to a ";"; when they
// begin with "#", the reference stands for their number as strtol reads it ("#x": hexadecimal).
// So "&#0;" and "&#x00;" are NUL, and so are "&#;" and "&#a;". The scan reads them the same
// way; a NUL byte counts too. (Inside a CDATA section gSOAP reads "&#0;" as text: the scan
// still finds it, which errs on the safe side.)
//
// gSOAP also decodes UTF-8 leniently: an overlong form ("C0 80", "C0 AF") reaches an operation
// as the character it spells ("\0", "/"), which no check on the bytes sent would see. So the
// scan also finds bytes that are not valid, shortest-form UTF-8 (DecodeUtf8's rule).
//
//     NulCharacterScan scan;
//     scan.Feed(bytes);  ...  if (scan.Found()) refuse the request's texts

#include <string>
#include <string_view>

class NulCharacterScan {
public:
    void Feed(std::string_view bytes);
    // True once the bytes fed so far held a NUL character or invalid UTF-8 (a sequence cut
    // short at the end included).
    bool Found() const { return m_found || FoundInvalidUtf8(); }
    // True when what Found() found is invalid UTF-8.
    bool FoundInvalidUtf8() const { return m_invalidUtf8 || !m_sequence.empty(); }
    // Starts over, for the next request.
    void Reset();

private:
    void EndReference();
    void FeedUtf8(char byte);

    bool m_found = false;
    bool m_inReference = false;
    std::string m_reference;  // the bytes after "&" so far
    bool m_invalidUtf8 = false;
    std::string m_sequence;  // the bytes of a UTF-8 sequence not yet complete
};
