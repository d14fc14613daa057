#pragma once
// The About box (dialog 100): the product's name, version and picture, and links to its home
// page (290, 310), forum (311) and feedback address (312). OK and Escape close it.

#include "gui/framework/EmbeddedDlg.h"

class QLabel;

class CAboutDlg : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 100;
    static constexpr int kBitmapId = 223;

    explicit CAboutDlg(QWidget* parent = nullptr);

    void OnInitDialog() override;

private:
    QLabel* m_homepageLabel = nullptr;
};
