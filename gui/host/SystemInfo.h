#pragma once
// What the program runs on: a readable description of the operating system for the start-up
// log, one flag per Windows family, and the processor. This system is never one of those
// families: the OS code is 0 and every flag is off, so features tied to a Windows version
// (the firewall exception, the old-system paths) stay off.

#include <string>
#include <string_view>

#include "foundation/ProcessSingleton.h"

// Processor feature bits of CpuInfo.
enum CpuFeature { kCpuMmx = 1, kCpuSse = 2, kCpuSse2 = 4, kCpu3DNow = 8 };

struct CpuInfo {
    char vendor[13];  // "GenuineIntel", "AuthenticAMD", ...
    char name[31];    // the processor's own name, else one made from vendor, family, model
    int family;
    int model;
    int stepping;
    int features;        // CpuFeature bits the processor reports
    int usableFeatures;  // those the operating system also runs
    int marker;          // always 15
};

// The running kernel, as uname tells it.
struct KernelFacts {
    std::string system;   // "Linux"
    std::string release;  // "6.1.0-18-amd64"
    std::string version;  // "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"
    std::string machine;  // "x86_64"
};

// The process's object is GetInstance() (ProcessSingleton); it lasts until the process ends.
class CSystemInfo : public ProcessSingleton<CSystemInfo> {
public:
    // OS codes of the Windows families; every other system is kOtherSystem.
    enum OsCode {
        kOtherSystem = 0,
        kWindows95 = 1,
        kWindows98 = 2,
        kWindowsMe = 4,
        kWindowsNT4 = 8,
        kWindows2000 = 16,
        kWindowsXP = 32,
        kWindowsServer2003 = 64,
        kWindowsVista = 128,
    };

    // Describes the running system.
    CSystemInfo();
    // Describes a system with these kernel facts.
    explicit CSystemInfo(const KernelFacts& facts);
    virtual ~CSystemInfo() = default;

    // Reads the running kernel's facts (uname); false when they cannot be read.
    bool Initialize();

    int GetOsCode() const { return kOtherSystem; }
    // "Linux 6.1.0-18-amd64 x86_64"; at most 254 bytes.
    const std::string& GetDescription() const { return m_description; }
    // The kernel's build text; at most 254 bytes.
    const std::string& GetAdditionalInformation() const { return m_additionalInformation; }
    int GetNumberOfProcessors() const { return m_processorCount; }

    bool IsWindows95() const { return false; }
    bool IsWindows98OrMe() const { return false; }
    bool IsWindowsNT4() const { return false; }
    bool IsWindows2000() const { return false; }
    bool IsWindowsXP() const { return false; }
    bool IsWindowsServer2003() const { return false; }
    bool IsWindowsVista() const { return false; }
    bool IsNTFamily() const { return false; }

private:
    void Describe(const KernelFacts& facts);

    std::string m_description;
    std::string m_additionalInformation;
    int m_processorCount = 1;
};

// The processor of this machine from /proc/cpuinfo. Returns the reported CpuFeature bits and
// fills out (when not null); 0 with out untouched when the processor cannot be identified
// (no processor vendor listed, as on machines without the cpuid instruction).
int GetCpuInfo(CpuInfo* out);

// The same from the text of a /proc/cpuinfo (its first processor).
int ParseCpuInfo(std::string_view cpuinfoText, CpuInfo* out);

// A name for a processor of the vendor, family and model ("Intel Pentium III"); empty for
// families without one. name holds 31 bytes.
void GetCpuName(int family, int model, const char* vendor, char* name);
