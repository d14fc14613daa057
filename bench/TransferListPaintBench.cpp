// What a display turn of the Transfers list costs the window's thread: 50 downloads, each turn
// their progress, then the list's changes shown and painted as the window's turn does. Prints
// the thread's CPU time per turn, for rows that only progress, for next transfers taking their
// rows' places, for a connection that goes while another comes, and for every row a new
// transfer (as under a flood of short downloads). Run by hand:
//
//     QT_QPA_PLATFORM=offscreen build/bench/vintrell_transfer_list_paint_bench

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <ctime>
#include <vector>

#include "gui/mainwindow/models/TransferListCtrl.h"
#include "gui/mainwindow/models/TransferListModel.h"
#include "server/core/ServerEvents.h"

namespace {

constexpr unsigned kRows = 50;
constexpr int kTurns = 300;

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// ends transfers end per turn; sameConnection: each is its connection's next transfer.
double CpuMsPerTurn(int ends, bool sameConnection) {
    QWidget window;
    window.resize(1080, 800);
    auto* list = new CTransferListCtrl(&window);
    (new QVBoxLayout(&window))->addWidget(list);
    window.show();
    QCoreApplication::processEvents();
    CTransferListModel* rows = list->Rows();
    const TransferStart start{"benchuser", "/srv/ftp/files/ten.bin", false, 0, 10 << 20, false};
    std::vector<unsigned> ids;
    for (unsigned id = 1; id <= kRows; ++id) {
        rows->StartTransfer(id, start);
        ids.push_back(id);
    }
    unsigned next = kRows + 1;
    double total = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        for (int end = 0; end < ends; ++end) {
            const size_t at = static_cast<size_t>((turn * 7 + end * 13) % static_cast<int>(kRows));
            rows->EndTransfer(ids[at]);
            if (!sameConnection) ids[at] = next++;
            rows->StartTransfer(ids[at], start);
        }
        for (const unsigned id : ids)
            rows->UpdateProgress(id,
                                 static_cast<uint64_t>(turn % 100) * 104857 + uint64_t{id} * 1000);
        const double before = ThreadCpuMs();
        rows->Commit();
        QCoreApplication::processEvents();
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&window, &request);
        total += ThreadCpuMs() - before;
    }
    return total / kTurns;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    std::printf("Transfers list, %u rows, CPU per display turn:\n", kRows);
    std::printf("  progress only:                    %6.2f ms\n", CpuMsPerTurn(0, true));
    std::printf("  3 next transfers, same connection: %6.2f ms\n", CpuMsPerTurn(3, true));
    std::printf("  1 connection goes, 1 comes:        %6.2f ms\n", CpuMsPerTurn(1, false));
    std::printf("  every row a new transfer:          %6.2f ms\n", CpuMsPerTurn(kRows, true));
    return 0;
}
