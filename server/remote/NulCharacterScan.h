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
//     NulCharacterScan scan;
//     scan.Feed(bytes);  ...  if (scan.Found()) refuse the request's texts

#include <string>
#include <string_view>

class NulCharacterScan {
public:
    void Feed(std::string_view bytes);
    // True once the bytes fed so far held a NUL character.
    bool Found() const { return m_found; }
    // Starts over, for the next request.
    void Reset();

private:
    void EndReference();

    bool m_found = false;
    bool m_inReference = false;
    std::string m_reference;  // the bytes after "&" so far
};
