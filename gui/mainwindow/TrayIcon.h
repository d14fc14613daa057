#pragma once
// The seam of the system tray: the main window's icon with its tip, the tray menu, the
// double-click and the balloon message. CQtTrayIcon is QSystemTrayIcon; tests put a fake in.
//
// GUI thread only.

#include <QString>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QTimer;

class ITrayIcon {
public:
    virtual ~ITrayIcon() = default;

    // A system tray is there to take the icon.
    virtual bool IsSystemTrayAvailable() const = 0;
    // Shows the icon (resource iconId) with tip; false when no tray took it.
    virtual bool Add(int iconId, const QString& tip) = 0;
    // Changes the shown icon and tip (never a balloon); false when no icon is shown.
    virtual bool Modify(int iconId, const QString& tip) = 0;
    // Takes the icon away; false when none was shown.
    virtual bool Delete() = 0;
    // A balloon from the icon for timeoutMs.
    virtual void ShowMessage(const QString& title, const QString& text, int timeoutMs) = 0;
    // The menu of a right click (the caller keeps it).
    virtual void SetContextMenu(QMenu* menu) = 0;

    // A double click on the icon.
    std::function<void()> onDoubleClick;
    // A system tray appeared where there was none (a restarted panel).
    std::function<void()> onTrayAppeared;
};

class CQtTrayIcon : public ITrayIcon {
public:
    CQtTrayIcon();
    ~CQtTrayIcon() override;
    CQtTrayIcon(const CQtTrayIcon&) = delete;
    CQtTrayIcon& operator=(const CQtTrayIcon&) = delete;

    bool IsSystemTrayAvailable() const override;
    bool Add(int iconId, const QString& tip) override;
    bool Modify(int iconId, const QString& tip) override;
    bool Delete() override;
    void ShowMessage(const QString& title, const QString& text, int timeoutMs) override;
    void SetContextMenu(QMenu* menu) override;

private:
    class ManagerWatch;

    // Where no X11 tray announces itself, the tray's coming (back) is polled.
    void CheckTray();
    void ShowMessageOnceDocked(const QString& title, const QString& text, int timeoutMs,
                               int triesLeft);

    QSystemTrayIcon* m_icon;
    int m_iconId = 0;  // the resource m_icon shows
    QTimer* m_watch;
    bool m_trayWasThere;
    std::unique_ptr<ManagerWatch> m_managerWatch;
};
