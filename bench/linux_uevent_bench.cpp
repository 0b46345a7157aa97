// How long a kernel uevent takes to reach a subscriber of libdevwatch.so, beside a raw netlink
// reader of the same message in the same run: a thread blocked in recv() on a uevent socket of
// its own, the least any listener can take.
//
// The bed, isolated from the machine's own devices and listeners (tests/linux_netns/uevent_bed.h):
// the process enters a user, network and mount namespace of its own before it starts any
// thread, and mounts a fake sysfs tree (a hub with a keyboard and its hidraw node) over /sys.
// The kernel relays the uevents the benchmark sends it, as the kernel itself, to that
// namespace's listeners only; real device events never reach it. DW_Init runs on the kernel's
// source and lists the tree; then each message is sent to the kernel, and the time runs from
// just before the send to a raw reader's return from recv() and to the first line of the
// subscribed function. Messages are 1 ms apart, so that every listener waits asleep for each,
// as on a machine.
//
// The kernel hands a message to its listeners one after another, the socket that joined the
// uevent group last first, and wakes each as it goes: a listener woken second waits for the
// wake-up of the first. So the library is measured beside raw readers in both places, each
// woken first and each woken second:
//   - "ahead", a raw reader bound after the library, so woken before it;
//   - "behind", a raw reader bound before the library, so woken after it.
// Messages alternate between two rounds: in the first, "ahead" is in the group (the wake-ups:
// ahead, library, behind), and ahead's time is the raw reader woken first, the library's its
// time woken second; in the second, "ahead" has left the group (library, behind), and the
// library's time is its time woken first, behind's the raw reader woken second.
//
// Rows (each 1000 messages of its kind in each round, alternately the device's removal and its
// arrival):
//   BM_LinuxUevent/hidraw_removal     a node's removal: nothing is read, the arrival's record
//   BM_LinuxUevent/hidraw_arrival     a node's arrival below a USB device reported already:
//                                     the node's name from the message, the USB part from the
//                                     USB device's record, one stat that the node is there
//   BM_LinuxUevent/usb_device_removal
//   BM_LinuxUevent/usb_device_arrival a USB device's arrival: its identifiers from the message,
//                                     its three strings read from sysfs
// Counters (medians, in microseconds, and their ratios): first_library_us, first_raw_us and
// first_ratio (each woken first: the figure the limit is for); second_library_us, second_raw_us
// and second_ratio (each woken second); behind_raw_ratio, the library woken second over the raw
// reader woken first (the figure of a library that is not the first listener); first_library_p90_us.
//
// Where the namespaces cannot be made (no user namespaces, a sandbox) every row is skipped
// with the reason.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devwatch.h"
#include "linux_netns/uevent_bed.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 1000;
constexpr auto kGap = std::chrono::milliseconds(1);
constexpr auto kPatience = std::chrono::seconds(10);

const std::string kRootHub = "/devices/pci0000:00/0000:00:04.0/usb1";
const std::string kHub = kRootHub + "/1-2";
const std::string kKeyboard = kHub + "/1-2.3";
const std::string kHidraw = kKeyboard + "/1-2.3:1.0/0003:0627:0001.0001/hidraw/hidraw0";

std::string g_skipReason;  // empty when the bed is there

// ---------------------------------------------------------------------------------------------
// The bed: namespaces and the fake tree
// ---------------------------------------------------------------------------------------------

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

void AddDevice(const fs::path& root, const std::string& devpath, const std::map<std::string, std::string>& attributes,
               const std::string& uevent) {
    fs::create_directories(root.string() + devpath);
    for (const auto& [name, value] : attributes) WriteFile(root.string() + devpath + "/" + name, value + "\n");
    WriteFile(root.string() + devpath + "/uevent", uevent);
}

// Relative, as sysfs makes them, so that they resolve once the tree is mounted at /sys.
void Link(const fs::path& root, const std::string& link, const std::string& devpath) {
    const fs::path at(root.string() + link);
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(fs::relative(root.string() + devpath, at.parent_path()), at);
}

void BuildTree(const fs::path& root) {
    AddDevice(root, kRootHub, {{"idVendor", "1d6b"}, {"idProduct", "0002"}, {"busnum", "1"}, {"devnum", "1"}},
              "DEVTYPE=usb_device\nDEVNAME=bus/usb/001/001\n");
    AddDevice(root, kHub,
              {{"idVendor", "0409"},
               {"idProduct", "55aa"},
               {"bcdDevice", "0101"},
               {"manufacturer", "QEMU"},
               {"product", "QEMU USB Hub"},
               {"serial", "314159-hub"},
               {"busnum", "1"},
               {"devnum", "2"},
               {"speed", "480"}},
              "DEVTYPE=usb_device\nDEVNAME=bus/usb/001/002\nBUSNUM=001\n");
    AddDevice(root, kKeyboard,
              {{"idVendor", "0627"},
               {"idProduct", "0001"},
               {"bcdDevice", "0000"},
               {"manufacturer", "QEMU"},
               {"product", "QEMU USB Keyboard"},
               {"serial", "68284-0000:00:04.0-2.3"},
               {"busnum", "1"},
               {"devnum", "3"},
               {"speed", "12"}},
              "DEVTYPE=usb_device\nDEVNAME=bus/usb/001/003\nBUSNUM=001\n");
    AddDevice(root, kKeyboard + "/1-2.3:1.0", {{"bInterfaceClass", "03"}}, "DEVTYPE=usb_interface\n");
    AddDevice(root, kKeyboard + "/1-2.3:1.0/0003:0627:0001.0001", {},
              "HID_ID=0003:00000627:00000001\nHID_NAME=QEMU QEMU USB Keyboard\n");
    AddDevice(root, kHidraw, {{"dev", "245:0"}}, "MAJOR=245\nMINOR=0\nDEVNAME=hidraw0\n");
    for (const std::string& usb : {kRootHub, kHub, kKeyboard}) {
        Link(root, "/bus/usb/devices/" + usb.substr(usb.rfind('/') + 1), usb);
    }
    Link(root, "/class/hidraw/hidraw0", kHidraw);
}

std::string g_tree;  // the fake tree's folder, removed at the end (empty: none made)

// Builds the tree and enters the bed (tests/linux_netns/uevent_bed.h); the reason it could not,
// or empty. Runs before any thread exists.
std::string MakeBed() {
    std::string pattern = (fs::temp_directory_path() / "dw-bench-sysfs-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) return "mkdtemp failed";
    g_tree = pattern;
    try {
        BuildTree(pattern);
    } catch (const std::exception& e) {
        return std::string("cannot build the tree: ") + e.what();
    }
    return dw::linux_bed::EnterBed(pattern);
}

// ---------------------------------------------------------------------------------------------
// The two listeners
// ---------------------------------------------------------------------------------------------

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The raw readers: index 0 "ahead" (bound after the library), 1 "behind" (bound before it).
constexpr int kAhead = 0;
constexpr int kBehind = 1;

struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t libraryCalls = 0;
    std::int64_t libraryAt = 0;
    std::uint64_t rawMessages[2] = {0, 0};
    std::int64_t rawAt[2] = {0, 0};
};

Seen& TheSeen() {
    static Seen seen;
    return seen;
}

void OnNotification(std::int32_t, UsbInfo*) {
    const std::int64_t at = Now();
    Seen& seen = TheSeen();
    std::lock_guard<std::mutex> hold(seen.lock);
    ++seen.libraryCalls;
    seen.libraryAt = at;
    seen.changed.notify_all();
}

int UeventSocket(unsigned groups) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Joins the uevent group (at the head of the kernel's list of its listeners) or leaves it.
bool SetMember(int fd, bool member) {
    const int group = 1;
    return setsockopt(fd, SOL_NETLINK, member ? NETLINK_ADD_MEMBERSHIP : NETLINK_DROP_MEMBERSHIP, &group,
                      sizeof group) == 0;
}

std::atomic<bool> g_rawStop{false};

// Blocks in recv() for each message and stamps it; every 100 ms without one it looks whether
// it is to stop.
void RawReader(int fd, int which) {
    timeval patience{0, 100 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::vector<char> buffer(16 * 1024);
    while (!g_rawStop.load()) {
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        const std::int64_t at = Now();
        if (got <= 0) continue;
        Seen& seen = TheSeen();
        std::lock_guard<std::mutex> hold(seen.lock);
        ++seen.rawMessages[which];
        seen.rawAt[which] = at;
        seen.changed.notify_all();
    }
}

double Quantile(std::vector<double> samples, double q) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
}

struct Device {
    std::string devpath;
    std::vector<std::string> fields;  // after ACTION, DEVPATH and SUBSYSTEM
    std::string subsystem;
    // The HID device of a hidraw node, whose remove the kernel sends after the node's and whose
    // add before it: both are sent, and heard by every listener, before the node's add.
    std::string hidDevice = std::string();
    std::vector<std::string> hidFields = {};
};

const Device kHidrawDevice{
    kHidraw,
    {"MAJOR=245", "MINOR=0", "DEVNAME=hidraw0"},
    "hidraw",
    kKeyboard + "/1-2.3:1.0/0003:0627:0001.0001",
    {"HID_ID=0003:00000627:00000001", "HID_NAME=QEMU QEMU USB Keyboard", "HID_PHYS=usb-0000:00:04.0-2.3/input0",
     "HID_UNIQ=68284-0000:00:04.0-2.3", "MODALIAS=hid:b0003g0001v00000627p00000001"}};
const Device kUsbDevice{kKeyboard,
                        {"MAJOR=189", "MINOR=2", "DEVNAME=bus/usb/001/003", "DEVTYPE=usb_device", "PRODUCT=627/1/0",
                         "TYPE=0/0/0", "BUSNUM=001", "DEVNUM=003"},
                        "usb"};

struct Samples {
    std::vector<double> library;
    std::vector<double> raw;
};

// Sends alternately the device's removal and its arrival, each pair in one round of the two;
// measures the messages of `action`.
void RunMessages(benchmark::State& state, const Device& device, const std::string& action) {
    if (!g_skipReason.empty()) {
        state.SkipWithError(g_skipReason.c_str());
        return;
    }
    setenv("DEVWATCH_LINUX_SOURCE", "kernel", 1);
    const int behind = UeventSocket(1);
    DW_RegisterNotification(OnNotification);
    DW_Init();
    const int ahead = UeventSocket(1);
    const int sender = dw::linux_bed::RequestSocket();
    if (ahead < 0 || behind < 0 || sender < 0) {
        state.SkipWithError("no uevent socket");
        return;
    }
    g_rawStop.store(false);
    std::thread aheadReader(RawReader, ahead, kAhead);
    std::thread behindReader(RawReader, behind, kBehind);
    Seen& seen = TheSeen();
    Samples first;   // each woken first: the library in the rounds without "ahead", "ahead" in the others
    Samples second;  // each woken second: the library after "ahead", "behind" after the library
    bool failed = false;
    bool aheadMember = true;
    for (auto _ : state) {
        for (int i = 0; i < 4 * kMessages && !failed; ++i) {
            const std::string act = i % 2 == 0 ? "remove" : "add";
            const bool aheadRound = (i / 2) % 2 == 0;
            if (aheadRound != aheadMember) {
                if (!SetMember(ahead, aheadRound)) {
                    state.SkipWithError("a raw reader cannot join or leave the uevent group");
                    failed = true;
                    break;
                }
                aheadMember = aheadRound;
            }
            if (act == "add" && !device.hidDevice.empty()) {
                // The HID device's remove (after the node's last one) and add, heard by every
                // listener before the node's add is sent.
                for (const char* hidAct : {"remove", "add"}) {
                    std::vector<std::string> hidFields = {std::string("ACTION=") + hidAct,
                                                          "DEVPATH=" + device.hidDevice, "SUBSYSTEM=hid"};
                    hidFields.insert(hidFields.end(), device.hidFields.begin(), device.hidFields.end());
                    std::uint64_t before[2];
                    {
                        std::lock_guard<std::mutex> hold(seen.lock);
                        before[kAhead] = seen.rawMessages[kAhead];
                        before[kBehind] = seen.rawMessages[kBehind];
                    }
                    if (!dw::linux_bed::SendToKernel(
                            sender, dw::linux_bed::KernelRequest(hidAct, device.hidDevice, hidFields))) {
                        state.SkipWithError("the kernel does not relay uevents here");
                        failed = true;
                        break;
                    }
                    std::unique_lock<std::mutex> hold(seen.lock);
                    if (!seen.changed.wait_for(hold, kPatience, [&] {
                            return seen.rawMessages[kBehind] > before[kBehind] &&
                                   (!aheadRound || seen.rawMessages[kAhead] > before[kAhead]);
                        })) {
                        state.SkipWithError("a HID device's message did not reach every listener");
                        failed = true;
                        break;
                    }
                }
                if (failed) break;
            }
            std::vector<std::string> fields = {"ACTION=" + act, "DEVPATH=" + device.devpath,
                                               "SUBSYSTEM=" + device.subsystem};
            fields.insert(fields.end(), device.fields.begin(), device.fields.end());
            const std::string message = dw::linux_bed::KernelRequest(act, device.devpath, fields);
            std::uint64_t calls;
            std::uint64_t messages[2];
            {
                std::lock_guard<std::mutex> hold(seen.lock);
                calls = seen.libraryCalls;
                messages[kAhead] = seen.rawMessages[kAhead];
                messages[kBehind] = seen.rawMessages[kBehind];
            }
            std::this_thread::sleep_for(kGap);
            const std::int64_t sent = Now();
            if (!dw::linux_bed::SendToKernel(sender, message)) {
                state.SkipWithError("the kernel does not relay uevents here");
                failed = true;
                break;
            }
            std::unique_lock<std::mutex> hold(seen.lock);
            if (!seen.changed.wait_for(hold, kPatience, [&] {
                    return seen.libraryCalls > calls && seen.rawMessages[kBehind] > messages[kBehind] &&
                           (!aheadRound || seen.rawMessages[kAhead] > messages[kAhead]);
                })) {
                state.SkipWithError("a message did not reach every listener");
                failed = true;
                break;
            }
            if (act != action) continue;
            const double library = static_cast<double>(seen.libraryAt - sent) / 1000.0;
            if (aheadRound) {
                second.library.push_back(library);
                first.raw.push_back(static_cast<double>(seen.rawAt[kAhead] - sent) / 1000.0);
            } else {
                first.library.push_back(library);
                second.raw.push_back(static_cast<double>(seen.rawAt[kBehind] - sent) / 1000.0);
            }
        }
        if (!failed) state.SetIterationTime(Quantile(first.library, 0.5) / 1e6);
    }
    DW_Uninit();
    DW_UnregisterNotification(OnNotification);
    g_rawStop.store(true);
    aheadReader.join();
    behindReader.join();
    close(ahead);
    close(behind);
    close(sender);
    if (failed) return;
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    const double firstLibrary = Quantile(first.library, 0.5);
    const double firstRaw = Quantile(first.raw, 0.5);
    const double secondLibrary = Quantile(second.library, 0.5);
    const double secondRaw = Quantile(second.raw, 0.5);
    state.counters["messages"] = static_cast<double>(first.library.size() + second.library.size());
    state.counters["first_library_us"] = firstLibrary;
    state.counters["first_raw_us"] = firstRaw;
    state.counters["first_ratio"] = ratio(firstLibrary, firstRaw);
    state.counters["first_library_p90_us"] = Quantile(first.library, 0.9);
    state.counters["second_library_us"] = secondLibrary;
    state.counters["second_raw_us"] = secondRaw;
    state.counters["second_ratio"] = ratio(secondLibrary, secondRaw);
    state.counters["behind_raw_ratio"] = ratio(secondLibrary, firstRaw);
}

void BM_LinuxUevent_hidraw_removal(benchmark::State& state) { RunMessages(state, kHidrawDevice, "remove"); }
void BM_LinuxUevent_hidraw_arrival(benchmark::State& state) { RunMessages(state, kHidrawDevice, "add"); }
void BM_LinuxUevent_usb_device_removal(benchmark::State& state) { RunMessages(state, kUsbDevice, "remove"); }
void BM_LinuxUevent_usb_device_arrival(benchmark::State& state) { RunMessages(state, kUsbDevice, "add"); }

BENCHMARK(BM_LinuxUevent_hidraw_removal)
    ->Name("BM_LinuxUevent/hidraw_removal")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinuxUevent_hidraw_arrival)
    ->Name("BM_LinuxUevent/hidraw_arrival")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinuxUevent_usb_device_removal)
    ->Name("BM_LinuxUevent/usb_device_removal")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinuxUevent_usb_device_arrival)
    ->Name("BM_LinuxUevent/usb_device_arrival")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    g_skipReason = MakeBed();
    if (!g_skipReason.empty()) std::fprintf(stderr, "linux_uevent_bench: SKIPPED: %s\n", g_skipReason.c_str());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_tree.empty()) {
        dw::linux_bed::LeaveBed();
        std::error_code ec;
        fs::remove_all(g_tree, ec);
    }
    return 0;
}
