/*
 * Holds the three GUI seams as file-static pointers that start at the Qt implementations.
 * ScopedGuiServices swaps in the non-null replacements and restores the saved pointers on
 * destruction, so nested scopes unwind in reverse order.
 */
#include "GuiServices.h"

#include <QObject>

namespace {

CQtPrompts g_qtPrompts;
CDesktopUrlOpener g_desktopOpener;
CQtScreenMetrics g_qtScreen;

IPrompts* g_prompts = &g_qtPrompts;
IUrlOpener* g_opener = &g_desktopOpener;
IScreenMetrics* g_screen = &g_qtScreen;

}  // namespace

IPrompts& GuiServices::Prompts() { return *g_prompts; }
IUrlOpener& GuiServices::UrlOpener() { return *g_opener; }
IScreenMetrics& GuiServices::Screen() { return *g_screen; }

ScopedGuiServices::ScopedGuiServices(IPrompts* prompts, IUrlOpener* opener, IScreenMetrics* screen)
    : m_prompts(g_prompts), m_opener(g_opener), m_screen(g_screen) {
    if (prompts) g_prompts = prompts;
    if (opener) g_opener = opener;
    if (screen) g_screen = screen;
}

ScopedGuiServices::~ScopedGuiServices() {
    g_prompts = m_prompts;
    g_opener = m_opener;
    g_screen = m_screen;
}

void ShowFrameException(QWidget* owner, const QString& frame) {
    // Goes through the current prompts seam, so a test's fake receives this box.
    GuiServices::Prompts().MessageBox(
        owner,
        QObject::tr("A problem was encountered while running the %1. Attempting to recover...")
            .arg(frame),
        QObject::tr("User Manager Exception"), PromptIcon::Warning, PromptButtons::Ok);
}
