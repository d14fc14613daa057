#pragma once
// A screen of the test's choosing.

#include "gui/framework/ScreenMetrics.h"

class FakeScreenMetrics : public IScreenMetrics {
public:
    explicit FakeScreenMetrics(QSize size = QSize(1920, 1080), QRect workArea = QRect())
        : m_size(size), m_workArea(workArea.isNull() ? QRect(QPoint(0, 0), size) : workArea) {}

    QSize ScreenSize() const override { return m_size; }
    QRect WorkArea() const override { return m_workArea; }

    void Set(QSize size, QRect workArea) {
        m_size = size;
        m_workArea = workArea;
    }

private:
    QSize m_size;
    QRect m_workArea;
};
