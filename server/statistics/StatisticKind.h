#pragma once
// The kinds of statistic: indexes of the server's counters and the types of the records in the
// statistics file (the file stores them as numbers, so the values never change).

enum Statistic : int {
    kTotalConnections = 0,
    kCurrentConnections = 1,
    kFilesDownloaded = 2,
    kFilesUploaded = 3,
    kFailedDownloads = 4,
    kFailedUploads = 5,
    kStatisticCount = 6,
};
