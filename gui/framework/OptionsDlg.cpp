#include "OptionsDlg.h"

#include <QListWidget>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

#include "CenterWindow.h"
#include "EmbeddedDlg.h"
#include "GuiFont.h"
#include "GuiResources.h"
#include "WindowFit.h"

namespace {

// The frame that runs now; one at a time.
COptionsDlg* g_runningFrame = nullptr;

constexpr int kListMargin = 8;
constexpr int kListExtraWidth = 32;
constexpr int kListExtraHeight = 50;
constexpr int kListBelowPage = 21;
constexpr int kFrameExtraHeight = 43;
constexpr int kFrameExtraWidth = 20;
constexpr int kButtonsFromBottom = 60;
// Of the page area, what a frame squeezed onto a small screen keeps at least: two entries' worth.
constexpr int kMinimumPageHeight = 2 * COptionsDlg::kListItemHeight;
// The frame round the page list's current entry while the list has the keyboard.
constexpr int kFocusFrameWidth = 2;

// Draws the page list's entries, and a frame round the current one while the list has the
// keyboard: the style marks it only by a slightly darker selection, which a keyboard user
// cannot tell from a list that lost the focus. Each entry has the frame's room round it, so
// the frame never covers its title.
class CPageListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) +
               QSize(2 * kFocusFrameWidth, 2 * kFocusFrameWidth);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem inside(option);
        inside.rect = option.rect.adjusted(kFocusFrameWidth, kFocusFrameWidth, -kFocusFrameWidth,
                                           -kFocusFrameWidth);
        QStyledItemDelegate::paint(painter, inside, index);
        if (!(option.state & QStyle::State_HasFocus)) return;
        painter->save();
        QPen pen(option.palette.color(QPalette::Active, QPalette::Highlight).darker(170));
        pen.setWidth(kFocusFrameWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        const int inset = kFocusFrameWidth / 2;
        painter->drawRect(option.rect.adjusted(inset, inset, -inset - 1, -inset - 1));
        painter->restore();
    }
};

}  // namespace

COptionsDlg::COptionsDlg(QWidget* parent, int dialogId, bool wizardMode)
    : QDialog(parent), m_title(tr("Options")), m_wizardMode(wizardMode) {
    setObjectName(QStringLiteral("c%1").arg(dialogId));
    setWindowTitle(m_title);
}

COptionsDlg::~COptionsDlg() { ReleasePages(); }

bool COptionsDlg::AddPage(const QString& title, int iconId, CEmbeddedDlg* page) {
    // A missing icon must not drop the page: its OnOK would never run and its values be lost.
    m_pages.push_back(Page{LoadIconResource(iconId), title, page});
    return true;
}

void COptionsDlg::SetTitle(const QString& title) {
    m_title = title;
    setWindowTitle(title);
}

int COptionsDlg::DoModal() {
    if (g_runningFrame) return -1;
    g_runningFrame = this;
    m_pendingException = nullptr;
    int result = 0;
    try {
        OnInitDialog();
        result = exec();
    } catch (...) {
        m_pendingException = std::current_exception();
        result = 0;
    }
    ReleasePages();
    g_runningFrame = nullptr;
    if (m_pendingException) std::rethrow_exception(std::exchange(m_pendingException, nullptr));
    return result;
}

OptionsFrameLayout COptionsDlg::ComputeLayout(const std::vector<QSize>& pageSizes, QSize pageList,
                                              bool wizardMode, bool closeMode) {
    int pageWidth = kMinimumPage.width();
    int pageHeight = kMinimumPage.height();
    for (const QSize& size : pageSizes) {
        pageWidth = std::max(pageWidth, size.width());
        pageHeight = std::max(pageHeight, size.height());
    }
    int listHeight = std::max(pageList.height(), pageHeight);
    pageHeight = listHeight;
    // The outer size counts the caption and the borders, as a window's frame does.
    const int frameWidth = pageWidth + pageList.width() + kFrameExtraWidth;
    listHeight += kListBelowPage;
    const int frameHeight = pageHeight + kBorderWidth + kCaptionHeight + kFrameExtraHeight;

    OptionsFrameLayout layout;
    layout.client =
        QSize(frameWidth - 2 * kBorderWidth, frameHeight - kCaptionHeight - 2 * kBorderWidth);
    layout.pageList = QRect(kListMargin, kListMargin, pageList.width(), listHeight);
    const int y = frameHeight - kButtonsFromBottom;
    if (wizardMode) {
        layout.backButton = QRect(QPoint(frameWidth - 230, y), kButtonSize);
        layout.okButton = QRect(QPoint(frameWidth - 164, y), kButtonSize);
        layout.cancelButton = QRect(QPoint(frameWidth - 80, y), kButtonSize);
    } else {
        layout.cancelButton = QRect(QPoint(frameWidth - 80, y), kButtonSize);
        layout.okButton = QRect(QPoint(frameWidth - (closeMode ? 80 : 150), y), kButtonSize);
    }
    layout.pagePosition = QPoint(kListMargin + pageList.width(), kListMargin);
    layout.pageArea = QSize(pageWidth, y - kPageButtonGap - layout.pagePosition.y());
    return layout;
}

void COptionsDlg::OnInitDialog() {
    const QFont font = CreateNormalGuiFont();
    m_pageList = new QListWidget(this);
    m_pageList->setObjectName(QStringLiteral("c%1").arg(kPageListId));
    m_pageList->setViewMode(QListView::IconMode);
    m_pageList->setFlow(QListView::TopToBottom);
    m_pageList->setWrapping(false);
    m_pageList->setMovement(QListView::Static);
    m_pageList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pageList->setIconSize(QSize(32, 32));
    m_pageList->setTextElideMode(Qt::ElideRight);
    m_pageList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only a frame squeezed onto a small screen has a list shorter than its entries.
    m_pageList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pageList->setFont(font);
    m_pageList->setSpacing(0);
    m_pageList->setItemDelegate(new CPageListDelegate(m_pageList));
    std::vector<QListWidgetItem*> items;
    QSize needed;  // what the largest icon and title need, descenders included
    for (int i = 0; i < PageCount(); ++i) {
        auto* item = new QListWidgetItem(m_pages[i].icon, m_pages[i].title, m_pageList);
        item->setData(Qt::UserRole, i);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        needed = needed.expandedTo(m_pageList->sizeHintForIndex(m_pageList->indexFromItem(item)));
        items.push_back(item);
    }
    // Each entry fills a cell of the list's width, its icon and title centred in it; no
    // title is cut. The list's height keeps its step per entry: its room below the entries
    // takes the few pixels a cell may need beyond it.
    const int frame = 2 * m_pageList->frameWidth();
    const int listWidth =
        std::max((PageCount() > 0 ? kListItemWidth : 75) + kListExtraWidth, needed.width() + frame);
    const QSize cell(listWidth - frame, std::max(kListItemHeight, needed.height()));
    for (QListWidgetItem* item : items) item->setSizeHint(cell);
    const int listHeight = PageCount() * kListItemHeight;
    m_pageList->setGridSize(cell);
    m_pageList->resize(listWidth, listHeight + kListExtraHeight);
    connect(m_pageList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_settingSelection && row >= 0) ShowPage(row);
    });

    auto makeButton = [&](const QString& text, int id) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QStringLiteral("c%1").arg(id));
        button->setFont(font);
        // No default button: Enter in a page's edit must not end the frame.
        button->setAutoDefault(false);
        button->setDefault(false);
        connect(button, &QPushButton::clicked, this, [this, id] { Command(id); });
        return button;
    };
    if (m_wizardMode) {
        m_backButton = makeButton(tr("< Back"), kBackId);
        m_okButton = makeButton(tr("Next >"), kNextId);
        m_cancelButton = makeButton(tr("Cancel"), kCancelId);
    } else {
        m_okButton = makeButton(m_closeMode ? tr("Close") : tr("OK"), kOkId);
        m_cancelButton = makeButton(tr("Cancel"), kCancelId);
        m_cancelButton->setVisible(!m_closeMode);
    }

    // The pages sit in a view of their own, which scrolls where the screen is too small for
    // the frame; the list and the buttons stay in the frame's client area.
    m_pageView = new QScrollArea(this);
    m_pageView->setObjectName(QStringLiteral("pageView"));
    m_pageView->setFrameShape(QFrame::NoFrame);
    m_pageView->setWidgetResizable(true);
    // The view only holds the pages and shows no focus mark: Tab goes from the buttons
    // straight on to the page's first control.
    m_pageView->setFocusPolicy(Qt::NoFocus);
    m_pageHost = new QWidget;
    m_pageView->setWidget(m_pageHost);
    m_pageHost->installEventFilter(this);

    setWindowTitle(m_title);
    Layout();
    KeepInWorkArea(*this, [this](QSize room) { FitClientArea(room); });
    CenterWindow(this);
    if (PageCount() > 0) ShowPage(0);
}

void COptionsDlg::Layout() {
    std::vector<QSize> sizes;
    m_allPagesGrow = true;
    int fixedHeight = 0;
    for (Page& entry : m_pages) {
        if (!entry.page) continue;
        entry.page->hide();
        entry.page->Create(m_pageHost);
        QSize size = PageSize(entry.page);
        if (CanGrow(entry.page)) {
            size.rheight() += kGrowingPageExtraHeight;
        } else {
            m_allPagesGrow = false;
            fixedHeight = std::max(fixedHeight, size.height());
        }
        sizes.push_back(size);
    }
    m_layout = ComputeLayout(sizes, m_pageList->size(), m_wizardMode, m_closeMode);
    // The pages' room: the page area, and the few pixels a page of fixed size reaches into
    // the button row. The view never shows less of it without scrolling.
    m_pageRoom =
        QSize(m_layout.pageArea.width(), std::max(m_layout.pageArea.height(), fixedHeight));
    m_pageHost->setMinimumSize(m_pageRoom);
    FitClientArea(QSize());
}

QSize COptionsDlg::MinimumClientSize() const {
    // The list beside the buttons, and above them a little of the pages.
    const int firstButton = m_backButton ? m_layout.backButton.x() : m_layout.okButton.x();
    const QSize least(
        m_layout.pagePosition.x() + kListMargin + m_layout.client.width() - firstButton,
        m_layout.pagePosition.y() + kMinimumPageHeight + m_layout.client.height() -
            m_layout.okButton.y());
    return least.boundedTo(m_layout.client);
}

void COptionsDlg::FitClientArea(QSize room) {
    // The laid-out size, or on a screen too small for it what the screen has room for: the
    // pages then scroll.
    QSize client = m_layout.client;
    if (room.isValid()) {
        client = client.boundedTo(room);
        // Where the pages scroll up and down, the frame widens by the bar, when it can, so
        // that they need not scroll sideways too.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_pageView);
        if (client.height() < m_layout.client.height())
            client.setWidth(std::min(client.width() + bar, room.width()));
        client = client.expandedTo(MinimumClientSize());
    }
    if (m_allPagesGrow) {
        setMinimumSize(client);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(client);
    } else {
        setFixedSize(client);
    }
    ApplyLayout(size());
}

void COptionsDlg::ApplyLayout(QSize client) {
    if (!m_pageList) return;
    // What the frame grew (or was squeezed) by against its laid-out size goes to the pages
    // and the list; the buttons keep their place at the bottom right.
    const QSize change = client - m_layout.client;
    const QPoint shift(change.width(), change.height());
    m_pageList->setGeometry(m_layout.pageList.adjusted(0, 0, 0, change.height()));
    m_okButton->setGeometry(m_layout.okButton.translated(shift));
    m_cancelButton->setGeometry(m_layout.cancelButton.translated(shift));
    if (m_backButton) m_backButton->setGeometry(m_layout.backButton.translated(shift));
    // Squeezed, the view ends above the buttons, and its scroll bars show there.
    QSize view = m_pageRoom + change;
    if (change.height() < 0) view.setHeight(m_layout.pageArea.height() + change.height());
    m_pageView->setGeometry(QRect(m_layout.pagePosition, view.expandedTo(QSize(0, 0))));
    PlacePages();
    // Pages of fixed size reach a few pixels into the button row; the buttons stay on top.
    m_okButton->raise();
    m_cancelButton->raise();
    if (m_backButton) m_backButton->raise();
}

void COptionsDlg::PlacePages() const {
    for (const Page& entry : m_pages)
        if (entry.page) PlacePage(entry.page);
}

void COptionsDlg::PlacePage(CEmbeddedDlg* page) const {
    if (!CanGrow(page)) {
        page->move(0, 0);
        return;
    }
    // The holder fills the view, and never gets smaller than the pages' room.
    page->setGeometry(QRect(QPoint(0, 0), m_pageHost->size() - (m_pageRoom - m_layout.pageArea)));
}

bool COptionsDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pageHost && event->type() == QEvent::Resize) PlacePages();
    return QDialog::eventFilter(watched, event);
}

bool COptionsDlg::CanGrow(const QWidget* page) {
    return page->minimumSize() != page->maximumSize();
}

void COptionsDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ApplyLayout(event->size());
}

void COptionsDlg::ShowPage(int index) {
    if (index < 0 || index >= PageCount()) return;
    // A page chosen in the list keeps the keyboard there, so the arrows go on through the
    // pages; any other way of showing a page leaves it on OK, Close or Next.
    const bool fromList = m_pageList && focusWidget() == m_pageList;
    if (m_current >= 0 && m_current < PageCount() && m_pages[m_current].page)
        m_pages[m_current].page->hide();
    m_current = index;
    CEmbeddedDlg* page = m_pages[index].page;
    if (page) {
        setWindowTitle(m_title + QStringLiteral(" - ") + m_pages[index].title);
        PlacePage(page);
        page->show();
        // A page shows from its top left, however far the one before was scrolled.
        if (m_pageView) {
            m_pageView->horizontalScrollBar()->setValue(0);
            m_pageView->verticalScrollBar()->setValue(0);
        }
    }
    if (m_pageList && m_pageList->currentRow() != index) {
        m_settingSelection = true;
        m_pageList->setCurrentRow(index);
        m_settingSelection = false;
    }
    if (m_wizardMode && m_okButton)
        m_okButton->setText(index == PageCount() - 1 ? tr("Finish") : tr("Next >"));
    UpdateNavigation();
    if (page) page->OnSetActive();
    if (fromList && m_pageList->isEnabled())
        m_pageList->setFocus(Qt::OtherFocusReason);
    else if (m_okButton)
        m_okButton->setFocus();
}

void COptionsDlg::ShowPageOf(QWidget* control) {
    COptionsDlg* frame = g_runningFrame;
    if (!frame || !control) return;
    for (int i = 0; i < frame->PageCount(); ++i) {
        CEmbeddedDlg* page = frame->m_pages[i].page;
        if (!page || (page != control && !page->isAncestorOf(control))) continue;
        if (frame->m_current != i) frame->ShowPage(i);
        if (control != page) {
            frame->m_pageView->ensureWidgetVisible(control);
            control->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
}

void COptionsDlg::SetNavigationEnabled(bool enabled) {
    m_navigationEnabled = enabled;
    UpdateNavigation();
}

void COptionsDlg::UpdateNavigation() {
    if (m_okButton) m_okButton->setEnabled(m_navigationEnabled);
    if (m_backButton) m_backButton->setEnabled(m_navigationEnabled && m_current > 0);
    if (m_pageList) m_pageList->setEnabled(m_navigationEnabled);
}

void COptionsDlg::reject() { Command(kCancelId); }

void COptionsDlg::Command(int id) {
    try {
        switch (id) {
            case kOkId: CommandOk(); break;
            case kCancelId: CommandCancel(); break;
            case kNextId:
                if (OnNextHook()) Next();
                break;
            case kBackId:
                if (OnBackHook()) Back();
                break;
            default: break;
        }
    } catch (...) {
        // Nothing may cross the event loop: cancel the pages, end the frame, and let DoModal
        // rethrow it to the caller.
        m_pendingException = std::current_exception();
        try {
            if (OnCancelHook()) BroadcastToPages(false);
        } catch (...) {
        }
        Finish(0);
    }
}

void COptionsDlg::CommandOk() {
    if (!OnOKHook()) return;
    if (BroadcastToPages(true)) Finish(1);
}

void COptionsDlg::CommandCancel() {
    if (!OnCancelHook()) return;
    BroadcastToPages(false);
    Finish(0);
}

void COptionsDlg::Next() {
    if (m_current < PageCount() - 1) {
        ShowPage(m_current + 1);
        return;
    }
    CommandOk();
}

void COptionsDlg::Back() {
    if (m_current > 0) ShowPage(m_current - 1);
}

bool COptionsDlg::BroadcastToPages(bool ok) {
    for (int i = 0; i < PageCount(); ++i) {
        CEmbeddedDlg* page = m_pages[i].page;
        if (!page) continue;
        if (!ok) {
            page->SendCommand(CEmbeddedDlg::kFrameCancel);
            continue;
        }
        if (page->SendCommand(CEmbeddedDlg::kFrameOk) == 0) continue;
        // The frame stays open on the page that refused.
        if (m_current != i) ShowPage(i);
        return false;
    }
    return true;
}

void COptionsDlg::Finish(int code) { done(code); }

void COptionsDlg::ReleasePages() {
    for (Page& entry : m_pages) {
        if (!entry.page || !m_pageHost || entry.page->parentWidget() != m_pageHost) continue;
        entry.page->hide();
        entry.page->setParent(nullptr);
    }
}
