/*
 * Turns an address into a QUrl and hands only a valid one to QDesktopServices.
 */
#include "UrlOpener.h"

#include <QDesktopServices>
#include <QFileInfo>

QUrl AddressToUrl(const QString& address) {
    if (address.isEmpty()) return QUrl();
    // A relative text containing ':' is never tried as a file, so "mailto:x" is parsed as a URL.
    if (address.startsWith('/') || (!address.contains(':') && QFileInfo::exists(address)))
        return QUrl::fromLocalFile(QFileInfo(address).absoluteFilePath());
    QUrl url(address, QUrl::StrictMode);
    // Text without a scheme, such as "example.com", is refused.
    if (url.scheme().isEmpty()) return QUrl();
    return url;
}

bool CDesktopUrlOpener::Open(const QString& address) {
    const QUrl url = AddressToUrl(address);
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}
