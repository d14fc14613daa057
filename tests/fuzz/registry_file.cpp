// The registry file reader: any text reads without a crash, and what it read is written and
// read back unchanged (a saved registry never changes its values, and keeps the lines it could
// not read: they are met again, as many as before).

#include <string>
#include <vector>

#include "platform/RegistryFile.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr char kRoot[] = "HKEY_LOCAL_MACHINE";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RegistryKeyNode root;
    std::vector<std::string> problems;
    if (!ParseRegistryFile(InputText(data, size), kRoot, root, problems)) return 0;

    const std::string written = FormatRegistryFile(root, kRoot);
    RegistryKeyNode reread;
    std::vector<std::string> rereadProblems;
    FUZZ_CHECK(ParseRegistryFile(written, kRoot, reread, rereadProblems), written);
    FUZZ_CHECK(rereadProblems.size() == problems.size(),
               std::to_string(problems.size()) + " problems read back as " +
                   std::to_string(rereadProblems.size()) + "\n" + written);
    const std::string rewritten = FormatRegistryFile(reread, kRoot);
    FUZZ_CHECK(rewritten == written, written + "\n--- read back as ---\n" + rewritten);
    return 0;
}
