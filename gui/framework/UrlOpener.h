#pragma once
// The seam that hands an address (web page, "mailto:" address or local file) to the desktop's
// default handler.

#include <QString>
#include <QUrl>

class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;
    // False when the address is not valid or no handler took it.
    virtual bool Open(const QString& address) = 0;
};

// QDesktopServices, never a shell: the address is never part of a command line.
class CDesktopUrlOpener : public IUrlOpener {
public:
    bool Open(const QString& address) override;
};

// The URL an address stands for: a path of the file system (absolute, or an existing relative
// one) becomes a file URL, anything else is read strictly as a URL. An invalid URL when the
// text is neither.
QUrl AddressToUrl(const QString& address);
