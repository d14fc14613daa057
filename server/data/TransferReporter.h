#pragma once
// Where a data connection reports its file transfers: the start, the progress, the end and the
// statistic each one counts. The session's implementation posts them to the server thread as
// the transfer row's messages and the statistics message. The calls come on the transfer's
// own thread, between its blocks: an implementation must not wait long.

#include <cstdint>
#include <string>

#include "server/statistics/StatisticKind.h"

class CTransferReporter {
public:
    virtual ~CTransferReporter() = default;

    // A transfer of path begins at offsetBytes of a file of totalBytes (an upload's total is
    // its offset: its size is not known yet).
    virtual void TransferStarted(const std::string& path, uint64_t offsetBytes, uint64_t totalBytes,
                                 bool upload) = 0;
    // positionBytes of the file (the offset included) are transferred: after the first block,
    // then at most once a second, and before the end with the position the transfer reached
    // (unless the last report told it), so that the reports add up to every byte moved.
    virtual void TransferProgress(uint64_t positionBytes) = 0;
    // The transfer ended, whatever its result; its statistic follows.
    virtual void TransferEnded() = 0;
    // One more of kind (kFilesDownloaded, kFailedUploads...), with the bytes it moved.
    virtual void CountStatistic(Statistic kind, uint64_t amountBytes) = 0;
};
