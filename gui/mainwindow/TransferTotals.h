#pragma once
// The bytes moved by every running download and by every running upload, and the rate of each
// that the window shows (status bar and tray). The window counts what each progress report
// moved and checks the totals at every tick of the server's timer: the rate of a direction
// none of whose transfers runs reads 0 (Idle), and a total that stood still for more than
// kMaxQuietChecks ticks starts over with its rate 0 (a transfer that hangs).
//
//     CTransferTotals totals;
//     totals.Count(TransferDirection::Download, 65536);  // a report moved 64 KiB
//     totals.Rate(TransferDirection::Download);          // bytes per second, as last measured
//     totals.Idle(TransferDirection::Upload);            // each tick: no upload runs
//     totals.CheckForStall();                            // each tick

#include <array>
#include <cstdint>

#include "foundation/XProgress.h"
#include "platform/Clock.h"

enum class TransferDirection { Download = 0, Upload = 1 };

class CTransferTotals {
public:
    // Quiet ticks a total may have in a row before it is taken for stalled.
    static constexpr int kMaxQuietChecks = 4;

    explicit CTransferTotals(const Clock& clock = SystemClock());

    // A progress report of that direction moved bytes: the total grows and its rate is the
    // total's rate now.
    void Count(TransferDirection direction, uint64_t bytes);
    // One tick of the server's timer: the download total, then the upload total, starts over
    // with its rate 0 after more than kMaxQuietChecks ticks without moving.
    void CheckForStall();
    // No transfer of direction runs: its rate reads 0 until a report counts bytes again. The
    // total's measurement goes on, so the transfers that follow (a client fetching file after
    // file) show the rate measured before them at once, not 0 for a measuring interval.
    void Idle(TransferDirection direction) { At(direction).rateBytesPerSecond = 0; }
    // Both totals and rates start over at 0 (the server stopped).
    void Reset();

    CXProgress& Progress(TransferDirection direction) { return At(direction).progress; }
    // Bytes per second as last measured (0 after a stall or a reset).
    uint64_t Rate(TransferDirection direction) const {
        return m_totals[static_cast<size_t>(direction)].rateBytesPerSecond;
    }
    void SetRate(TransferDirection direction, uint64_t bytesPerSecond) {
        At(direction).rateBytesPerSecond = bytesPerSecond;
    }

private:
    struct Total {
        explicit Total(const Clock& clock) : progress(clock) {}
        CXProgress progress;
        uint64_t rateBytesPerSecond = 0;
        // The stall check: the position seen at the last tick and the quiet ticks since.
        uint64_t lastPosition = 0;
        int quietTicks = 0;
    };

    Total& At(TransferDirection direction) { return m_totals[static_cast<size_t>(direction)]; }
    static void StartOver(Total& total);

    std::array<Total, 2> m_totals;
};
