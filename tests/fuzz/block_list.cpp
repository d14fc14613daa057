// Loading blockList.xml: any bytes load or fail without a crash; a list that loaded is saved and
// loaded back unchanged; a file that failed to load is never saved over.

#include <filesystem>
#include <mutex>
#include <string>

#include "server/blocking/IPBlockList.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/FakeClock.h"

namespace fs = std::filesystem;

namespace {

std::string Describe(const CIPBlockList& list) {
    std::string text = "mode " + std::to_string(list.GetMode());
    for (const CIPBlockEntry& entry : list.GetEntries())
        text += "\n" + std::to_string(entry.GetType()) + " \"" + entry.GetAddress().ToString() +
                "\" \"" + entry.GetAddressTo().ToString() + "\" since " +
                std::to_string(entry.GetBlockedSince()) + " for " +
                std::to_string(entry.GetBlockFor());
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path folder = FuzzHome();
    const fs::path path = folder / "blockList.xml";
    const std::string original(InputText(data, size));
    WriteFileBytes(path, original);

    static const FakeClock clock;
    CIPBlockList list(clock);
    std::lock_guard lock(list.GetLock());
    if (!list.Load(path.string())) {
        // SECURITY: an allow list that did not load admits nobody.
        if (list.GetMode() == CIPBlockList::kAllowListed)
            FUZZ_CHECK(list.IsAllowed(CIPAddress("127.0.0.1")) == 0, Describe(list));
        FUZZ_CHECK(!list.Save(path.string()), "a file that did not load was saved over");
        FUZZ_CHECK(ReadFileBytes(path) == original, "a file that did not load changed");
        return 0;
    }
    const fs::path saved = folder / "saved.xml";
    FUZZ_CHECK(list.Save(saved.string()), list.GetLastError());
    CIPBlockList reloaded(clock);
    std::lock_guard reloadedLock(reloaded.GetLock());
    FUZZ_CHECK(reloaded.Load(saved.string()), reloaded.GetLastError());
    FUZZ_CHECK(Describe(list) == Describe(reloaded),
               Describe(list) + "\n--- read back as ---\n" + Describe(reloaded));
    return 0;
}
