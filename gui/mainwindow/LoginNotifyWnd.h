#pragma once
// The login notification: a small frameless window at the lower right corner of the work area
// that shows the last login event for 7 seconds. It stays on top, never takes the focus and
// lets clicks through; the main window owns it and sets its text.
//
// Where the platform cannot place such a window (Wayland), CanBePlaced is false and the main
// window shows the text as a tray message instead.

#include <QIcon>
#include <QString>
#include <QTimer>
#include <QWidget>

class CLoginNotifyWnd : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 170;
    static constexpr int kHeight = 45;
    static constexpr int kShowMs = 7000;
    static constexpr int kIconId = 217;
    static constexpr char kInitialText[] = "User Connected...";

    explicit CLoginNotifyWnd(QWidget* parent = nullptr);

    // Places the window at the work area's lower right corner (screen seam). False when no
    // tool window can be placed on this platform.
    bool Create();
    static bool CanBePlaced();

    // The text; "\n" starts a second line. Client texts are drawn as plain text.
    void SetText(const QString& text);
    const QString& GetText() const { return m_text; }
    // Shows the window for the show time from now; a second Show while shown starts the time
    // anew.
    void Show();
    // The show time: kShowMs unless a test shortens it.
    void SetShowTime(int ms) { m_showMs = ms; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text = QString::fromLatin1(kInitialText);
    QFont m_font;
    QIcon m_icon;
    QTimer m_hideTimer;
    int m_showMs = kShowMs;
};
