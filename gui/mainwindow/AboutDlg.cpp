/*
 * Lays out the About box at a fixed size in dialog units and names its labels "c<id>" so that
 * OnInitDialog can fetch them with Control and turn four of them into links. The picture comes
 * from a bitmap resource.
 */
#include "AboutDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "ProductAddresses.h"
#include "gui/controls/Hyperlink.h"
#include "gui/framework/CenterWindow.h"
#include "gui/framework/DialogUnits.h"
#include "gui/framework/GuiResources.h"

namespace {

// Names and places labels the same way as the pages' AddLabel, but without a buddy.
QLabel* AddLabel(QWidget* page, int id, const QString& text, const QRect& dialogUnits) {
    auto* label = new QLabel(text, page);
    label->setTextFormat(Qt::PlainText);
    if (id != 0) label->setObjectName(QStringLiteral("c%1").arg(id));
    PlaceInDialogUnits(label, dialogUnits);
    return label;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : CEmbeddedDlg(kDialogId, parent) {
    setWindowTitle(tr("About Vintrell FTP Server"));
    setFixedSize(DialogUnitsToPixels(font(), QRect(0, 0, 313, 226)).size());

    auto* group = new QGroupBox(this);
    PlaceInDialogUnits(group, QRect(7, 94, 183, 125));

    auto* picture = new QLabel(this);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture->setPixmap(QPixmap::fromImage(LoadBitmapResource(kBitmapId)));
    // Only the top-left of this rectangle is used; the label takes its pixmap's size.
    picture->move(DialogUnitsToPixels(font(), QRect(7, 7, 87, 82)).topLeft());
    picture->resize(picture->sizeHint());

    AddLabel(this, 290, tr("Vintrell FTP Server"), QRect(102, 14, 67, 8));
    AddLabel(this, 0, tr("Version 2.45"), QRect(218, 14, 72, 8));
    AddLabel(this, 236, tr("Homepage:"), QRect(18, 109, 38, 8));
    AddLabel(this, 237, tr("Forum:"), QRect(18, 121, 22, 8));
    AddLabel(this, 0, tr("Comments:"), QRect(18, 133, 36, 8));
    AddLabel(this, 310, tr("Visit the Official Homepage"), QRect(59, 109, 122, 9));
    AddLabel(this, 311, tr("The Vintrell FTP Server Forum"), QRect(59, 120, 124, 10));
    AddLabel(this, 312, tr("Email the Author"), QRect(59, 132, 103, 9));

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("c%1").arg(IDOK));
    PlaceInDialogUnits(ok, QRect(256, 205, 50, 14));
}

void CAboutDlg::OnInitDialog() {
    CenterWindow(window());
    // qobject_cast yields null if control 236 is missing or is not a QLabel.
    m_homepageLabel = qobject_cast<QLabel*>(Control(236));
    const QString homePage = QString::fromLatin1(kHomePageAddress);
    // The product name and the Visit label both open the home page.
    ConvertDlgItemToHyperlink(this, 290, homePage);
    ConvertDlgItemToHyperlink(this, 310, homePage);
    ConvertDlgItemToHyperlink(this, 311, QString::fromLatin1(kForumAddress));
    // The feedback link gets a mailto: scheme in front of the address.
    ConvertDlgItemToHyperlink(
        this, 312, QStringLiteral("mailto:") + QString::fromLatin1(kFeedbackMailAddress));
    // The base class runs only after the links are set up.
    CEmbeddedDlg::OnInitDialog();
}
