#pragma once
// A multi-line edit that keeps every key: Enter makes a new line, Tab a tab, and Escape stays
// in the edit instead of closing its dialog.

#include <QPlainTextEdit>

class CCustomEditCtrl : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit CCustomEditCtrl(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
