/*
 * A connection list view over a CConnectionListModel. The constructor sets the list up and holds
 * its selected rows. It then sizes each column from its title and from the widest text its figures
 * can take. The selection helpers read addresses and connections from the model's rows.
 */
#include "ConnectionListCtrl.h"

#include <QFontMetrics>

#include "ListRows.h"
#include "gui/mainwindow/WidestText.h"

namespace {

// Interface ids count the interfaces found since the start of the process.
constexpr int kInterfaceIdDigits = 5;

// The widest login time: ctime's text, always in English.
QString WidestLoginTime(const QFontMetrics& metrics) {
    // Day and month names are measured whole, since letters differ in width.
    const QString day =
        WidestOf(metrics, {QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
                           QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat"),
                           QStringLiteral("Sun")});
    QStringList months;
    for (const char* month :
         {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"})
        months << QLatin1String(month);
    const QString two = WidestDigits(metrics, 2);
    // Lays out day name, month name, day of month, hours, minutes and seconds with colons, and a
    // four-digit year, as ctime does, each field in its widest form.
    return day + ' ' + WidestOf(metrics, months) + ' ' + two + ' ' + two + ':' + two + ':' + two +
           ' ' + WidestDigits(metrics, 4);
}

}  // namespace

CConnectionListCtrl::CConnectionListCtrl(QWidget* parent)
    : CCustomListCtrl(new CConnectionListModel, parent),
      m_rows(static_cast<CConnectionListModel*>(model())) {
    SetUpConnectionList(*this, kId);
    HoldSelectedRows(*this, *m_rows);
    // The widths the titles give, widened where a title or a text of the column's form would
    // be cut off (user names and commands come from clients: they may be).
    const QFontMetrics metrics = fontMetrics();
    const QString octet = WidestDigits(metrics, 3);
    FitColumnToTitle(*this, kConnection, 35);
    FitColumnToTexts(*this, kConnection, {WidestConnectionId(metrics)}, iconSize().width());
    FitColumnToTitle(*this, kLoginTime, 15);
    FitColumnToTexts(*this, kLoginTime, {WidestLoginTime(metrics)});
    // The interface, address and last command columns start from fixed widths rather than from
    // their titles.
    setColumnWidth(kInterface, 60);
    FitColumnToTexts(*this, kInterface, {WidestDigits(metrics, kInterfaceIdDigits)});
    FitColumnToTitle(*this, kUser, 15);
    FitColumnToTexts(*this, kUser, {CConnectionListModel::LoggingInText()});
    setColumnWidth(kAddress, 100);
    // An IPv4 address as four octets of three widest digits, joined by dots.
    FitColumnToTexts(*this, kAddress, {QStringList(4, octet).join('.')});
    setColumnWidth(kLastCommand, 90);
    // No text form is given: commands come from clients and have no widest form.
    FitColumnToTexts(*this, kLastCommand, {});
    FitColumnToTitle(*this, kCommandStatus, 15);
    // Both status texts the column can show are given.
    FitColumnToTexts(*this, kCommandStatus,
                     {CConnectionListModel::CommandStatusText(CommandStatus::InProgress),
                      CConnectionListModel::CommandStatusText(CommandStatus::Complete)});
}

std::vector<unsigned> CConnectionListCtrl::SelectedConnections() const {
    // The qualified call reaches the free function of the same name, not this member.
    return ::SelectedConnections(*this, *m_rows);
}

std::vector<QString> CConnectionListCtrl::SelectedAddresses() const {
    // The addresses keep the order SelectedRows gives, one per row.
    const std::vector<int> rows = SelectedRows(*this);
    std::vector<QString> addresses;
    addresses.reserve(rows.size());
    for (int row : rows)
        addresses.push_back(QString::fromStdString(m_rows->AddressAt(row).ToString()));
    return addresses;
}
