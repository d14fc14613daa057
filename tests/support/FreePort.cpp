#include "tests/support/FreePort.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/UniqueFd.h"

namespace {

// Machine-wide, as ports are: the tests of every checkout share it.
const char kPortLocks[] = "/tmp/vintrell-test-ports";

struct PortRange {
    unsigned first = 0;
    unsigned last = 0;  // inclusive
    unsigned Size() const { return last >= first ? last - first + 1 : 0; }
};

PortRange EphemeralRange() {
    std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    unsigned high = 0;
    if (file >> low >> high && low <= high) return {low, high};
    return {32768, 60999};  // the kernel's default
}

// Where a run of count ports may start: below and above the ephemeral range, or anywhere
// when that range leaves no room.
std::vector<PortRange> Starts(unsigned count) {
    const PortRange ephemeral = EphemeralRange();
    std::vector<PortRange> starts;
    for (const PortRange outside :
         {PortRange{1024, ephemeral.first - 1}, PortRange{ephemeral.last + 1, 65535}}) {
        if (outside.Size() >= count) starts.push_back({outside.first, outside.last + 1 - count});
    }
    if (starts.empty()) starts.push_back({1024, 65536 - count});
    return starts;
}

// Whether port is free on every address, TIME_WAIT included: bound without SO_REUSEADDR, so a
// test that binds it without that option can too.
bool Bindable(unsigned port) {
    UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return probe &&
           bind(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// The locks of the ports this process picked; the system drops them when it exits.
std::vector<UniqueFd>& HeldPorts() {
    static std::vector<UniqueFd> held;
    return held;
}

// True when no other test process holds port; this one then holds it until it exits.
bool HoldPort(unsigned port) {
    // Tests running as other users share the folder (mkdir's mode passes through the umask).
    if (mkdir(kPortLocks, 01777) == 0) chmod(kPortLocks, 01777);
    const std::string path = std::string(kPortLocks) + "/" + std::to_string(port);
    UniqueFd lock(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    // Another user's file in a sticky folder: the system refuses O_CREAT, not the open.
    if (!lock && errno == EACCES) lock.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!lock || flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) return false;
    HeldPorts().push_back(std::move(lock));
    return true;
}

bool Pick(unsigned first, unsigned count) {
    for (unsigned port = first; port < first + count; ++port) {
        // Probed again once held: another program may have bound it in between.
        if (!Bindable(port) || !HoldPort(port) || !Bindable(port)) return false;
    }
    return true;
}

}  // namespace

unsigned int FreePorts(unsigned int count) {
    static std::mutex picking;
    std::lock_guard lock(picking);
    const std::vector<PortRange> starts = Starts(count);
    unsigned total = 0;
    for (const PortRange& range : starts) total += range.Size();
    std::random_device device;
    std::mt19937 random(device());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned offset = std::uniform_int_distribution<unsigned>(0, total - 1)(random);
        for (const PortRange& range : starts) {
            if (offset < range.Size()) {
                if (Pick(range.first + offset, count)) return range.first + offset;
                break;
            }
            offset -= range.Size();
        }
    }
    throw std::runtime_error("no free port outside the ephemeral range");
}

unsigned int FreePort() { return FreePorts(1); }
