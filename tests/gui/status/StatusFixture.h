#pragma once
// The status page in the main window on the real engine, for the status page's tests: the
// window hears the interfaces from a start of the server, and the administrator's clicks on
// rows, boxes and "Allow Logins" go through the real widgets.

#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QtTest>
#include <atomic>
#include <list>
#include <thread>

#include "foundation/IPAddress.h"
#include "foundation/Messages.h"
#include "gui/controls/CustomListCtrl.h"
#include "gui/controls/CustomListDelegate.h"
#include "gui/status/InterfaceListModel.h"
#include "gui/status/InterfacePropertiesModel.h"
#include "gui/status/StatusDlg.h"
#include "server/core/Server.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/gui/support/ModelWatch.h"
#include "tests/support/FreePort.h"
#include "tests/support/ListenerTestSupport.h"

// What a client connecting to 127.0.0.1 hears first.
enum Greeted { kWelcomed = 0, kRefusedWithReply = 2, kClosedAtOnce = 3, kNothingListens = 4 };

// Connects from a worker thread (the server's work runs in this thread's event loop, which
// spins meanwhile) and reads the greeting: "220" welcomes, another reply refuses.
inline int Greeting(unsigned port) {
    std::atomic<int> result{-1};
    std::thread client([&] {
        const auto connected = ConnectClient("127.0.0.1", port);
        if (!connected) {
            result = kNothingListens;
            return;
        }
        const std::string line = ReadLine(connected.Value().Get());
        result = line.empty()              ? kClosedAtOnce
                 : line.starts_with("220") ? kWelcomed
                                           : kRefusedWithReply;
    });
    if (!QTest::qWaitFor([&] { return result != -1; }, 30000)) qWarning("no greeting in 30 s");
    client.join();
    return result;
}

inline CServer& Server() { return CServer::GetInstance(); }

inline CInterfaceMsg Record(int id) {
    CInterfaceMsg copy;
    if (!Server().GetInterface(id, copy)) qWarning("no interface %d", id);
    return copy;
}

struct StatusFixture : MainWindowFixture {
    CStatusDlg* Page() const { return window->StatusPage(); }
    CInterfaceListModel* Rows() const { return Page()->InterfaceModel(); }
    QString Property(int row) const { return Page()->PropertyList()->GetItemText(row, 1); }
    int AllowLoginsBox() const {
        return Page()->PropertyList()->GetCellValue(CInterfacePropertiesModel::kAllowLogins, 0);
    }
    int RowOf(int id) const { return Rows()->FindRow(id); }
    bool Checked(int id) const { return RowOf(id) >= 0 && Rows()->IsChecked(RowOf(id)); }

    // The window hears the interfaces only from a start: the engine started before it.
    bool StartWithRows() {
        if (!Start()) return false;
        WatchModels(window.get());
        Server().StopServer();
        Server().StartServer();
        return QTest::qWaitFor([this] { return HostLoopbackId() >= 0; }, 20000) &&
               QTest::qWaitFor([this] { return Greeting(engine.Port()) == kWelcomed; }, 20000);
    }
    // The record the listener made for 127.0.0.1 from the host's addresses.
    int HostLoopbackId() const {
        for (int row = 0; row < Rows()->rowCount(); ++row) {
            const int id = Rows()->IdAt(row);
            const CInterfaceMsg copy = Record(id);
            if (copy.GetAddress().ToString() == "127.0.0.1" && !copy.GetIsUserSpecified())
                return id;
        }
        return -1;
    }
    // A second record of 127.0.0.1, added by hand on port; its id once the page shows it.
    int AddLoopbackRecord(unsigned port) {
        CInterfaceMsg interface;
        interface.SetAddress(CIPAddress("127.0.0.1"));
        interface.SetListenPort(port);
        interface.SetConnectionLimit(5);
        interface.SetIsUserSpecified(1);
        const int before = Rows()->rowCount();
        if (!Server().AddNewInterface(CAddInterfaceMsg(interface))) return -1;
        if (!QTest::qWaitFor([&] { return Rows()->rowCount() == before + 1; }, 20000)) return -1;
        const int id = Rows()->IdAt(before);
        return QTest::qWaitFor([&] { return Greeting(port) == kWelcomed; }, 20000) ? id : -1;
    }

    // The administrator's clicks.
    void ClickRow(int id) {
        QTableView* list = Page()->InterfaceList();
        const QRect cell = list->visualRect(Rows()->index(RowOf(id), CInterfaceListModel::kId));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
    void ClickBox(int id) {
        QTableView* list = Page()->InterfaceList();
        const QModelIndex index = Rows()->index(RowOf(id), CInterfaceListModel::kEnable);
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.rect = list->visualRect(index);
        option.features =
            QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
        option.decorationSize = list->iconSize();
        const QRect box =
            list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    }
    void ClickAllowLogins() {
        CCustomListCtrl* list = Page()->PropertyList();
        QRect cell;
        list->GetCellRect(CInterfacePropertiesModel::kAllowLogins, 0, &cell);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          ComputeCheckBoxGeometry(cell, 0, false).box.center());
    }
};
