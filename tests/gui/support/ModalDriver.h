#pragma once
// Drives a modal dialog from inside its own event loop: act runs on the modal widget once it
// is shown. When the dialog is still open 120 s later it is ended with kAbandoned, so a test
// whose act does not end it fails instead of hanging.
//
//     const int result = WhileModal(
//         [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); },
//         [&] { return page.DoModal(); });

#include <functional>

class QWidget;

inline constexpr int kAbandoned = -99;

// Schedules act for the next modal widget to appear (waiting up to 60 s for it).
void WhenModalShown(std::function<void(QWidget*)> act);

// WhenModalShown(act), then run(); returns what run returns.
template <typename Run>
auto WhileModal(std::function<void(QWidget*)> act, Run run) {
    WhenModalShown(std::move(act));
    return run();
}
