#pragma once
// Screens of the test's choosing: one at (0, 0) unless more are added.

#include <utility>
#include <vector>

#include "gui/framework/FrameFit.h"
#include "gui/framework/ScreenMetrics.h"

class FakeScreenMetrics : public IScreenMetrics {
public:
    explicit FakeScreenMetrics(QSize size = QSize(1920, 1080), QRect workArea = QRect()) {
        Set(size, workArea);
    }

    QSize ScreenSize() const override { return m_screens.front().first.size(); }
    QRect WorkArea() const override { return m_screens.front().second; }
    QRect WorkAreaFor(const QRect& frame) const override {
        std::vector<QRect> geometries;
        for (const auto& screen : m_screens) geometries.push_back(screen.first);
        return m_screens[static_cast<size_t>(ScreenForFrame(frame, geometries))].second;
    }

    // The primary screen alone, at (0, 0); its work area the whole screen unless given.
    void Set(QSize size, QRect workArea) {
        m_screens = {
            {QRect(QPoint(0, 0), size), workArea.isNull() ? QRect(QPoint(0, 0), size) : workArea}};
    }
    // One more screen beside the others.
    void AddScreen(const QRect& geometry, const QRect& workArea) {
        m_screens.emplace_back(geometry, workArea);
    }

private:
    // Each screen's geometry and work area; the first is the primary one.
    std::vector<std::pair<QRect, QRect>> m_screens;
};
