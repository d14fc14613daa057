#pragma once
// Where the GUI finds its seams: the prompts, the URL opener and the screen metrics. The Qt
// implementations serve until a test puts its fakes in place (ScopedGuiServices).
// GUI thread only.

#include "Prompts.h"
#include "ScreenMetrics.h"
#include "UrlOpener.h"

namespace GuiServices {

IPrompts& Prompts();
IUrlOpener& UrlOpener();
IScreenMetrics& Screen();

}  // namespace GuiServices

// The box that says a configuration frame (its name, "User Manager" say) failed on an
// exception and the program goes on.
void ShowFrameException(QWidget* owner, const QString& frame);

// Puts the given seams in place for its lifetime (null leaves that seam as it was) and
// restores the earlier ones after.
class ScopedGuiServices {
public:
    ScopedGuiServices(IPrompts* prompts, IUrlOpener* opener, IScreenMetrics* screen);
    ~ScopedGuiServices();
    ScopedGuiServices(const ScopedGuiServices&) = delete;
    ScopedGuiServices& operator=(const ScopedGuiServices&) = delete;

private:
    IPrompts* m_prompts;
    IUrlOpener* m_opener;
    IScreenMetrics* m_screen;
};
