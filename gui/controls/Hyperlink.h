#pragma once
// Turns a label into a link: text in RGB(0, 0, 192), underlined while the pointer is over it,
// the hand cursor, and a left click hands its address to the URL opener (GuiServices).

#include <QColor>
#include <QObject>
#include <QString>

class QLabel;
class QWidget;

inline const QColor kHyperlinkColor{0, 0, 192};

class CHyperlink : public QObject {
    Q_OBJECT

public:
    // Attaches to label (and goes with it).
    CHyperlink(QLabel* label, const QString& url);

    const QString& Url() const { return m_url; }
    bool IsHovered() const { return m_hovered; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetHovered(bool hovered);

    QLabel* m_label;
    QString m_url;
    bool m_hovered = false;
};

// Makes label a link to url. True.
bool ConvertStaticToHyperlink(QLabel* label, const QString& url);
// The same for the label "c<id>" of dialog; false when there is no such label.
bool ConvertDlgItemToHyperlink(QWidget* dialog, int id, const QString& url);
