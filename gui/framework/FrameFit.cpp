#include "FrameFit.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// One side of a fitted frame: its start moved so that [start, start + length) lies inside
// [areaStart, areaStart + areaLength), the start edge winning when it cannot.
int FitStart(int start, int length, int areaStart, int areaLength) {
    if (start + length > areaStart + areaLength) start = areaStart + areaLength - length;
    return std::max(start, areaStart);
}

int64_t Overlap(const QRect& a, const QRect& b) {
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : int64_t{common.width()} * common.height();
}

// How far apart two rectangles lie (0 when they touch or overlap), squared.
int64_t DistanceSquared(const QRect& a, const QRect& b) {
    const int64_t dx =
        std::max({0, b.left() - (a.x() + a.width()), a.left() - (b.x() + b.width())});
    const int64_t dy =
        std::max({0, b.top() - (a.y() + a.height()), a.top() - (b.y() + b.height())});
    return dx * dx + dy * dy;
}

}  // namespace

QRect FitFrameIntoArea(const QRect& frame, const QRect& area, QSize minimum) {
    if (area.isEmpty()) return frame;
    const int width = std::max(std::min(frame.width(), area.width()), minimum.width());
    const int height = std::max(std::min(frame.height(), area.height()), minimum.height());
    // Moving first keeps a frame that fits where it was put, only pushed back on the area;
    // one larger than the area ends at its left and top edges either way.
    return QRect(FitStart(frame.x(), width, area.x(), area.width()),
                 FitStart(frame.y(), height, area.y(), area.height()), width, height);
}

int ScreenForFrame(const QRect& frame, const std::vector<QRect>& screens) {
    int best = -1;
    int64_t bestOverlap = 0;
    for (size_t i = 0; i < screens.size(); ++i) {
        const int64_t overlap = Overlap(frame, screens[i]);
        if (overlap > bestOverlap) {
            best = static_cast<int>(i);
            bestOverlap = overlap;
        }
    }
    if (best >= 0) return best;
    int64_t nearest = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < screens.size(); ++i) {
        const int64_t distance = DistanceSquared(frame, screens[i]);
        if (distance < nearest) {
            best = static_cast<int>(i);
            nearest = distance;
        }
    }
    return best;
}
