/*
 * Builds the eight pages over the caller's copies, embeds them in a modal options frame in a fixed
 * order, and reports whether OK closed it. On OK, the window placement is refreshed in the UI
 * settings copy.
 */
#include "ServerManager.h"

#include <QObject>
#include <QWidget>

#include "ConfigDlg0.h"
#include "ConfigDlg1.h"
#include "ConfigDlg2.h"
#include "ConfigDlg3.h"
#include "ConfigDlg4.h"
#include "ConfigDlg5.h"
#include "ConfigDlg6.h"
#include "ConfigDlgSecurity.h"
#include "gui/framework/OptionsDlg.h"
#include "gui/framework/UISettings.h"

bool RunServerManager(QWidget* parent, CUISettings& ui, CSettings& settings,
                      std::vector<CInterfaceMsg>& interfaces) {
    // The pages outlive the frame that embeds them.
    CConfigDlg6 general(settings, ui);
    // Declared before the frame, so they are destroyed after it, in reverse order.
    CConfigDlg0 logging(settings, ui);
    CConfigDlg1 interfacesPage(settings, interfaces);
    CConfigDlgSecurity security(settings);
    CConfigDlg5 remoteAccess(settings);
    CConfigDlg2 messages(settings);
    CConfigDlg4 miscellaneous(settings);
    CConfigDlg3 advanced(settings);
    COptionsDlg frame(parent);
    // The sidebar shows the pages in the order they are added here.
    frame.AddPage(QObject::tr("General"), CConfigDlg6::kIconId, &general);
    frame.AddPage(QObject::tr("Logging"), CConfigDlg0::kIconId, &logging);
    frame.AddPage(QObject::tr("Interfaces"), CConfigDlg1::kIconId, &interfacesPage);
    frame.AddPage(QObject::tr("Security"), CConfigDlgSecurity::kIconId, &security);
    frame.AddPage(QObject::tr("Remote Access"), CConfigDlg5::kIconId, &remoteAccess);
    frame.AddPage(QObject::tr("Messages"), CConfigDlg2::kIconId, &messages);
    frame.AddPage(QObject::tr("Miscellaneous"), CConfigDlg4::kIconId, &miscellaneous);
    frame.AddPage(QObject::tr("Advanced"), CConfigDlg3::kIconId, &advanced);
    frame.SetTitle(QObject::tr("Server Manager"));
    // Any result other than 1 is treated as not OK, and the placement is left untouched.
    if (frame.DoModal() != 1) return false;
    // The window may have moved since the copy was made: OK keeps it where it is.
    if (parent) StoreWindowPlacement(*parent->window(), ui);
    return true;
}
