/*
 * Builds the system description from uname and the processor record from the text of
 * /proc/cpuinfo. Both constructors meet in Describe: the default one reaches it through Initialize
 * and uname, the other is given KernelFacts directly. GetCpuInfo reads the file whole and hands
 * the text to ParseCpuInfo, which falls back to GetCpuName only when the first processor block has
 * no model name.
 */
#include "gui/host/SystemInfo.h"

#include <sys/utsname.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/Utilities.h"

namespace {

constexpr size_t kMaxTextBytes = 254;

// Cuts by bytes, so a 300-byte text keeps its first 254 and shorter text passes unchanged.
std::string Bounded(std::string text) {
    if (text.size() > kMaxTextBytes) text.resize(kMaxTextBytes);
    return text;
}

// Strips only spaces and tabs from both ends, which is how /proc/cpuinfo pads its keys:
// "vendor_id\t" gives "vendor_id". All-blank text gives an empty view.
std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Compares whole whitespace-separated words only, so "sse" is not found in "mmx sse2" but is found
// in "mmx sse sse2".
bool HasWord(std::string_view words, std::string_view word) {
    std::istringstream stream{std::string(words)};
    std::string each;
    while (stream >> each) {
        if (each == word) return true;
    }
    return false;
}

// Reads the leading decimal digits and stops at the first other character: "6" gives 6, "15 "
// gives 15, and empty or signed text gives 0.
int ToInt(std::string_view text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

const char* AmdName(int family, int model) {
    switch (family) {
        case 4: return "AMD Am486";
        case 5:
            if (model <= 3) return "AMD K5";
            if (model <= 5) return "";
            if (model <= 7) return "AMD K6";
            if (model == 8) return "AMD K6-2";
            if (model <= 15) return "AMD K6-3";
            return "AMD";
        case 6: return "AMD ATHLON";
        default: return "";
    }
}

const char* IntelName(int family, int model) {
    switch (family) {
        case 4: {
            static const char* const names[] = {"Intel 486DX",  "Intel 486DX",   "Intel 486SX",
                                                "Intel 486DX2", "Intel 486SL",   "Intel 486SX2",
                                                "Intel",        "Intel 486DX2E", "Intel 486DX4"};
            return model >= 0 && model <= 8 ? names[model] : "Intel";
        }
        case 5:
            if (model >= 1 && model <= 3) return "Intel Pentium";
            return model == 4 ? "Intel Pentium MMX" : "Intel";
        case 6:
            switch (model) {
                case 1: return "Intel Pentium Pro";
                case 3:
                case 5: return "Intel Pentium II";
                case 6: return "Intel Celeron";
                case 7: return "Intel Pentium III";
                case 13: return "Intel Pentium M";
                case 14: return "Intel Core";
                case 15: return "Intel Core 2";
                default: return "Intel";
            }
        case 7: return "Intel Itanium";
        case 15: return "Intel Pentium IV";
        default: return "Intel";
    }
}

}  // namespace

CSystemInfo::CSystemInfo() { Initialize(); }

CSystemInfo::CSystemInfo(const KernelFacts& facts) { Describe(facts); }

// On failure nothing changes, so the default constructor, which ignores the result, leaves an
// empty description and one processor.
bool CSystemInfo::Initialize() {
    utsname names{};
    if (uname(&names) != 0) return false;
    Describe({names.sysname, names.release, names.version, names.machine});
    return true;
}

// Joins the non-empty system, release and machine with single spaces: {"Linux", "6.1.0", "#1 SMP",
// "x86_64"} gives "Linux 6.1.0 x86_64", while the version text goes alone into the additional
// information.
void CSystemInfo::Describe(const KernelFacts& facts) {
    std::string description;
    for (const std::string* part : {&facts.system, &facts.release, &facts.machine}) {
        if (part->empty()) continue;
        if (!description.empty()) description += ' ';
        description += *part;
    }
    m_description = Bounded(std::move(description));
    m_additionalInformation = Bounded(facts.version);
    // hardware_concurrency returns 0 when it cannot tell, and the floor of 1 keeps the count
    // positive.
    m_processorCount = std::max(1u, std::thread::hardware_concurrency());
}

int GetCpuInfo(CpuInfo* out) {
    std::ifstream file("/proc/cpuinfo");
    if (!file) return 0;
    std::ostringstream text;
    text << file.rdbuf();
    return ParseCpuInfo(text.str(), out);
}

// Walks the text line by line. Blank lines before the first vendor_id are skipped, and the first
// blank line after it ends the scan, so later processors never override the first. A key repeated
// within that block keeps its last value.
int ParseCpuInfo(std::string_view cpuinfoText, CpuInfo* out) {
    CpuInfo info{};
    bool haveVendor = false;
    std::string_view modelName;
    while (!cpuinfoText.empty()) {
        const size_t end = cpuinfoText.find('\n');
        const std::string_view line = cpuinfoText.substr(0, end);
        cpuinfoText =
            end == std::string_view::npos ? std::string_view{} : cpuinfoText.substr(end + 1);
        if (Trimmed(line).empty()) {
            if (haveVendor) break;  // the first processor's block is enough
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = Trimmed(line.substr(0, colon));
        const std::string_view value = Trimmed(line.substr(colon + 1));
        if (key == "vendor_id") {
            strlcpy(info.vendor, std::string(value).c_str(), sizeof info.vendor);
            haveVendor = true;
        } else if (key == "cpu family") {
            info.family = ToInt(value);
        } else if (key == "model") {
            info.model = ToInt(value);
        } else if (key == "stepping") {
            info.stepping = ToInt(value);
        } else if (key == "model name") {
            // A view into the caller's text, which stays valid for the whole call; it is copied
            // into info.name only after the scan.
            modelName = value;
        } else if (key == "flags") {
            // Each flag sets one bit: flags "fpu mmx sse sse2" give 1 | 2 | 4 = 7.
            info.features =
                (HasWord(value, "mmx") ? kCpuMmx : 0) | (HasWord(value, "sse") ? kCpuSse : 0) |
                (HasWord(value, "sse2") ? kCpuSse2 : 0) | (HasWord(value, "3dnow") ? kCpu3DNow : 0);
        }
    }
    // Without a vendor the processor counts as unidentified: 0 is returned and out is left as it
    // was.
    if (!haveVendor) return 0;
    // The kernel lists only what it lets programs use.
    info.usableFeatures = info.features;
    info.marker = 15;
    if (!modelName.empty()) {
        strlcpy(info.name, std::string(modelName).c_str(), sizeof info.name);
    } else {
        GetCpuName(info.family, info.model, info.vendor, info.name);
    }
    if (out != nullptr) *out = info;
    return info.features;
}

// A vendor other than the four known strings gives "Unknown". vendor must be a terminated string,
// and name must hold 31 bytes, because the copy is sized by CpuInfo::name.
void GetCpuName(int family, int model, const char* vendor, char* name) {
    const char* text = "Unknown";
    if (std::strcmp(vendor, "AuthenticAMD") == 0) {
        text = AmdName(family, model);
    } else if (std::strcmp(vendor, "GenuineIntel") == 0) {
        text = IntelName(family, model);
    } else if (std::strcmp(vendor, "CyrixInstead") == 0) {
        text = "Cyrix";
    } else if (std::strcmp(vendor, "CentaurHauls") == 0) {
        text = "Centaur";
    }
    strlcpy(name, text, sizeof CpuInfo{}.name);
}
