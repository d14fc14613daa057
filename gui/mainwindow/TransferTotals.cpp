/*
 * Keeps a download total and an upload total, each a CXProgress with the rate shown and a stall
 * count. Count feeds bytes, CheckForStall runs each tick, and Reset zeroes both.
 */
#include "TransferTotals.h"

#include <algorithm>

CTransferTotals::CTransferTotals(const Clock& clock) : m_totals{Total(clock), Total(clock)} {
    Reset();
}

void CTransferTotals::Count(TransferDirection direction, uint64_t bytes) {
    Total& total = At(direction);
    total.progress.AddPosition(bytes);
    total.rateBytesPerSecond =
        static_cast<uint64_t>(std::max<int64_t>(total.progress.GetRate(), 0));
}

void CTransferTotals::CheckForStall() {
    for (Total& total : m_totals) {
        const uint64_t position = total.progress.GetPosition();
        if (position != total.lastPosition) {
            total.lastPosition = position;
            total.quietTicks = 0;
            continue;
        }
        // With kMaxQuietChecks at 4, the fifth quiet tick in a row starts the total over.
        if (++total.quietTicks <= kMaxQuietChecks) continue;
        StartOver(total);
        // lastPosition keeps the old position, so the next tick sees 0 as movement and counts
        // quiet ticks from 0 again.
        total.rateBytesPerSecond = 0;
    }
}

void CTransferTotals::Reset() {
    for (Total& total : m_totals) {
        StartOver(total);
        total.rateBytesPerSecond = 0;
        total.lastPosition = 0;
    }
}

void CTransferTotals::StartOver(Total& total) {
    total.progress.Reset(0, 0);
    total.progress.SetPosition(0);
    total.quietTicks = 0;
}
