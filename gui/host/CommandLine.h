#pragma once
// The words of the command line, checked before the switch scan (ScanCommandLine): requests
// for the usage or the version, and words that are no switch of the program. Neither starts a
// server: the program answers and ends, so a mistyped switch never serves on port 21.
//
//     const CheckedCommandLine checked = CheckCommandLine({argv + 1, argv + argc});
//     if (checked.request == CommandLineRequest::Unknown) ...   // exit 2 with the usage

#include <string>
#include <string_view>
#include <vector>

enum class CommandLineRequest {
    Switches,  // every word is a switch of the program (or there are none): scan them
    Help,      // "-h", "--help", "-?" or "/?"
    Version,   // "--version"
    Unknown,   // a word that is none of these
};

struct CheckedCommandLine {
    CommandLineRequest request = CommandLineRequest::Switches;
    std::string unknown;  // with Unknown: the first word that is no switch
};

// A word is a switch of the program when, behind one or more "-" or "/", it names one of
// "Service", "RegServer", "UnregServer", "UninstallServer" in any letter case. A word that is
// no switch makes the whole line Unknown (a path such as "/srv/ftp" included); otherwise a
// request for help wins over one for the version.
CheckedCommandLine CheckCommandLine(const std::vector<std::string_view>& words);

// The usage: the switches and the environment variables the program reads; ends with a
// newline.
std::string UsageText();

// "Vintrell FTP Server <version>", the version of the build.
std::string VersionText();
