#pragma once
// The web administration's shipped files (page templates, stylesheet, WSDL and schema), built
// into the program so that a new home gets them in its webadmin/ folder.

#include <filesystem>
#include <string_view>
#include <vector>

struct ShippedWebFile {
    const char* name;  // file name inside webadmin/
    std::string_view bytes;
};

// Every shipped file, by name (generated from the source tree's webadmin/).
const std::vector<ShippedWebFile>& ShippedWebFiles();

// Writes each shipped file that directory lacks, making the directory when needed (mode 0700,
// whatever the umask); a file already there is left as it is, so an administrator's own
// templates stay. Returns false when a file could not be written (each failure is logged on
// the "Server" logger).
bool InstallWebFiles(const std::filesystem::path& directory);
