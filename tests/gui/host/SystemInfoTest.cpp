/*
 * Checks the host-description helpers against fixed inputs and against the running machine.
 * CSystemInfo is built from four uname-style texts: system name, release, version and machine. It
 * joins the first, second and fourth into its description and keeps the version as additional
 * information, capping each at 254 bytes. ParseCpuInfo reads only the first processor block of
 * cpuinfo-style text into a CpuInfo record and returns a feature mask; when the block has no model
 * name, the name comes from GetCpuName's vendor, family and model lookup. The live checks compare
 * GetInstance with the uname call and GetCpuInfo with what every x86-64 host must report.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstring>
#include <string>

#include "gui/host/SystemInfo.h"

namespace {

// The description joins the system name, release and machine with single spaces, and the version
// text goes only to the additional information. Built from any kernel texts, the object reports
// kOtherSystem and every Windows-family check is false.
TEST(SystemInfo, DescribesTheKernelAndIsNeverAWindowsFamily) {
    const CSystemInfo info(
        {"Linux", "6.1.0-18-amd64", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1", "x86_64"});
    EXPECT_EQ(info.GetDescription(), "Linux 6.1.0-18-amd64 x86_64");
    EXPECT_EQ(info.GetAdditionalInformation(), "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1");
    // Even an object built from given texts reports at least one processor.
    EXPECT_GE(info.GetNumberOfProcessors(), 1);
    EXPECT_EQ(info.GetOsCode(), CSystemInfo::kOtherSystem);
    EXPECT_FALSE(info.IsWindowsXP());
    EXPECT_FALSE(info.IsNTFamily());
    EXPECT_FALSE(info.IsWindows98OrMe());
    EXPECT_FALSE(info.IsWindowsNT4());
}

// A 400-byte release makes the joined description ("Linux " plus 400 bytes plus a space) run past
// the cap. It is cut to 254 bytes and still begins with the system name. The 400-byte version is
// cut to 254 the same way, and an empty machine text is accepted.
TEST(SystemInfo, TextsAreBoundedTo254Bytes) {
    const std::string longText(400, 'v');
    const CSystemInfo info({"Linux", longText, longText, ""});
    EXPECT_EQ(info.GetDescription().size(), 254u);
    EXPECT_EQ(info.GetDescription().rfind("Linux v", 0), 0u);
    EXPECT_EQ(info.GetAdditionalInformation().size(), 254u);
}

TEST(SystemInfo, TheInstanceDescribesTheRunningKernel) {
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    CSystemInfo* info = &CSystemInfo::GetInstance();
    // Two GetInstance calls give the same object, and its description is joined the same way from
    // the live uname fields.
    EXPECT_EQ(info, &CSystemInfo::GetInstance());
    EXPECT_EQ(info->GetDescription(),
              std::string(names.sysname) + " " + names.release + " " + names.machine);
}

// Two processor blocks separated by a blank line, so only the first block's lines may reach the
// record and the second vendor line must be ignored. The flag list has words such as ssse3 and
// 3dnowprefetch that contain shorter flag names.
const char kModernIntel[] =
    "processor\t: 0\n"
    "vendor_id\t: GenuineIntel\n"
    "cpu family\t: 6\n"
    "model\t\t: 85\n"
    "model name\t: Intel(R) Xeon(R) Platinum 8259CL CPU @ 2.50GHz\n"
    "stepping\t: 7\n"
    "flags\t\t: fpu vme mmx fxsr sse sse2 ssse3 3dnowprefetch avx\n"
    "\n"
    "processor\t: 1\n"
    "vendor_id\t: SecondProcessor\n"
    "\n";

// This block has no model name line, so the name must come from the lookup for family 5, model 8.
const char kOldAmd[] =
    "processor\t: 0\n"
    "vendor_id\t: AuthenticAMD\n"
    "cpu family\t: 5\n"
    "model\t\t: 8\n"
    "stepping\t: 12\n"
    "flags\t\t: fpu mmx 3dnow\n";

// A block with no vendor_id line at all.
const char kArm[] =
    "processor\t: 0\n"
    "BogoMIPS\t: 50.00\n"
    "Features\t: fp asimd evtstrm\n"
    "CPU implementer\t: 0x41\n";

// The expected masks show that flags match as whole words: 3dnowprefetch does not set kCpu3DNow,
// and ssse3 adds nothing beyond sse and sse2. The long model name is cut to its first 30
// characters. Both features and usableFeatures equal the returned mask.
TEST(CpuInfo, ReadsTheFirstProcessor) {
    struct Case {
        const char* name;
        const char* text;
        int features;
        const char* vendor;
        const char* cpuName;
        int family, model, stepping;
    } cases[] = {
        {"modern Intel", kModernIntel, kCpuMmx | kCpuSse | kCpuSse2, "GenuineIntel",
         "Intel(R) Xeon(R) Platinum 8259", 6, 85, 7},
        {"old AMD without a model name", kOldAmd, kCpuMmx | kCpu3DNow, "AuthenticAMD", "AMD K6-2",
         5, 8, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CpuInfo info{};
        EXPECT_EQ(ParseCpuInfo(c.text, &info), c.features);
        EXPECT_STREQ(info.vendor, c.vendor);
        EXPECT_STREQ(info.name, c.cpuName);
        EXPECT_EQ(info.family, c.family);
        EXPECT_EQ(info.model, c.model);
        EXPECT_EQ(info.stepping, c.stepping);
        EXPECT_EQ(info.features, c.features);
        EXPECT_EQ(info.usableFeatures, c.features);
        EXPECT_EQ(info.marker, 15);
        // A null record only skips the filling, and the returned mask stays the same.
        EXPECT_EQ(ParseCpuInfo(c.text, nullptr), c.features);
    }
}

// Without a vendor line the parse reports no features and writes nothing, so a name set beforehand
// survives. The empty text takes the same path.
TEST(CpuInfo, NoVendorMeansUnidentifiedAndLeavesTheRecordAlone) {
    for (const char* text : {kArm, ""}) {
        CpuInfo info{};
        std::strcpy(info.name, "untouched");
        EXPECT_EQ(ParseCpuInfo(text, &info), 0);
        EXPECT_STREQ(info.name, "untouched");
    }
}

// The feature and name checks can only hold on an x86-64 host, so on any other machine the test is
// skipped. The live call must fill both the vendor and the name.
TEST(CpuInfo, ThisMachine) {
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    if (std::string(names.machine) != "x86_64") GTEST_SKIP() << "not an x86-64 machine";
    CpuInfo info{};
    const int features = GetCpuInfo(&info);
    EXPECT_EQ(features & kCpuSse2, kCpuSse2);  // every x86-64 processor has SSE2
    EXPECT_NE(info.vendor[0], '\0');
    EXPECT_NE(info.name[0], '\0');
}

// Each row is one lookup. A listed model gives its name. An unlisted model of a known vendor gives
// either the vendor's short name alone or an empty string, depending on the family. A vendor
// string the lookup does not know gives "Unknown".
TEST(CpuName, NamesByVendorFamilyAndModel) {
    struct Case {
        const char* vendor;
        int family;
        int model;
        const char* name;
    } cases[] = {
        {"AuthenticAMD", 4, 0, "AMD Am486"},
        {"AuthenticAMD", 5, 3, "AMD K5"},
        {"AuthenticAMD", 5, 4, ""},
        {"AuthenticAMD", 5, 7, "AMD K6"},
        {"AuthenticAMD", 5, 8, "AMD K6-2"},
        {"AuthenticAMD", 5, 15, "AMD K6-3"},
        {"AuthenticAMD", 5, 16, "AMD"},
        {"AuthenticAMD", 6, 1, "AMD ATHLON"},
        {"AuthenticAMD", 15, 1, ""},
        {"GenuineIntel", 4, 1, "Intel 486DX"},
        {"GenuineIntel", 4, 2, "Intel 486SX"},
        {"GenuineIntel", 4, 6, "Intel"},
        {"GenuineIntel", 4, 7, "Intel 486DX2E"},
        {"GenuineIntel", 4, 9, "Intel"},
        {"GenuineIntel", 5, 2, "Intel Pentium"},
        {"GenuineIntel", 5, 4, "Intel Pentium MMX"},
        {"GenuineIntel", 5, 0, "Intel"},
        {"GenuineIntel", 6, 5, "Intel Pentium II"},
        {"GenuineIntel", 6, 7, "Intel Pentium III"},
        {"GenuineIntel", 6, 15, "Intel Core 2"},
        {"GenuineIntel", 6, 8, "Intel"},
        {"GenuineIntel", 7, 0, "Intel Itanium"},
        {"GenuineIntel", 15, 2, "Intel Pentium IV"},
        {"GenuineIntel", 16, 0, "Intel"},
        {"CyrixInstead", 5, 2, "Cyrix"},
        {"CentaurHauls", 6, 9, "Centaur"},
        {"HygonGenuine", 24, 0, "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + " " + std::to_string(c.family) + "/" +
                     std::to_string(c.model));
        // Starting from "stale" proves that each listed case overwrites the buffer, even when the
        // result is empty. 31 bytes hold a 30-character name plus its terminator.
        char name[31] = "stale";
        GetCpuName(c.family, c.model, c.vendor, name);
        EXPECT_STREQ(name, c.name);
    }
}

}  // namespace
