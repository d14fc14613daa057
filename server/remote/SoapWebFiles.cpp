#include "server/remote/SoapWebFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "foundation/PrivateFiles.h"
#include "foundation/logging/Logging.h"
#include "platform/AtomicFile.h"

bool InstallWebFiles(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory.parent_path(), error);
    // SECURITY: the templates run in the administrator's pages: a folder made here is the
    // server's own, whatever the umask, as every folder it makes. (One the administrator made
    // is left as it is.)
    if (!error && ::mkdir(directory.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
        error = std::error_code(errno, std::generic_category());
    if (error) {
        LOG_ERROR(ServerLogger(), "Unable to make the web administration folder "
                                      << directory.string() << ": " << error.message());
        return false;
    }
    bool installed = true;
    for (const ShippedWebFile& file : ShippedWebFiles()) {
        const std::filesystem::path target = directory / file.name;
        if (std::filesystem::symlink_status(target, error).type() !=
            std::filesystem::file_type::not_found)
            continue;
        if (auto written = ReplaceFileAtomically(target, file.bytes, 0644); !written) {
            LOG_ERROR(ServerLogger(),
                      "Unable to write " << target.string() << ": " << written.Error().Describe());
            installed = false;
        }
    }
    return installed;
}
