// Device-change messages of the message-only window, decoded. The window procedure runs on the
// watcher thread, one message at a time, inside the message retrieval or dispatch of the watcher
// loop; the reading and reporting of a change run on the watcher's worker.
#include "windows/watcher/window_procedure.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/device_setup.h"
#include "platform/window_manager.h"
#include "windows/assembly/device_changes.h"
#include "windows/watcher/message_window_thread.h"
#include "windows/watcher/watcher.h"
#include "windows/watcher/window_messages.h"

namespace dw {

namespace {

using platform::DEV_BROADCAST_DEVICEINTERFACE_W;
using platform::DWORD;
using platform::GUID;
using platform::WCHAR;

// Byte offsets of the published device-interface header. The header is read byte-wise at these
// offsets: the system hands it over as raw bytes with no promise of alignment.
constexpr std::size_t kSizeOffset = 0;
constexpr std::size_t kDeviceTypeOffset = 4;
constexpr std::size_t kClassGuidOffset = 12;
constexpr std::size_t kNameOffset = 28;
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_devicetype) == kDeviceTypeOffset, "header layout");
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid) == kClassGuidOffset, "header layout");
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) == kNameOffset, "header layout");

const unsigned char* BytesOf(const void* header) noexcept { return static_cast<const unsigned char*>(header); }

// dbch_size: the header's size in bytes, name and terminator included. Nothing beyond it is read.
DWORD SizeOf(const void* header) noexcept {
    DWORD size = 0;
    std::memcpy(&size, BytesOf(header) + kSizeOffset, sizeof size);
    return size;
}

DWORD DeviceTypeOf(const void* header) noexcept {
    DWORD type = 0;
    std::memcpy(&type, BytesOf(header) + kDeviceTypeOffset, sizeof type);
    return type;
}

GUID ClassGuidOf(const void* header) noexcept {
    GUID guid{};
    std::memcpy(&guid, BytesOf(header) + kClassGuidOffset, sizeof guid);
    return guid;
}

// The name's UTF-16 units before its terminating NUL, within the header's size: a name whose
// terminator is missing ends where the header does.
std::u16string NameUnitsOf(const void* header) {
    const DWORD size = SizeOf(header);
    const std::size_t limit = size > kNameOffset ? (size - kNameOffset) / sizeof(WCHAR) : 0;
    const unsigned char* at = BytesOf(header) + kNameOffset;
    std::u16string units;
    for (std::size_t i = 0; i < limit; ++i, at += sizeof(WCHAR)) {
        WCHAR unit = 0;
        std::memcpy(&unit, at, sizeof unit);
        if (unit == 0) break;
        units.push_back(unit);
    }
    return units;
}

// The library's own messages, each carrying the library's token: sent by start-up or shut-down
// on a host thread, they run here, on the thread that owns the window.
void HandlePrivateMessage(platform::HWND window, platform::UINT message) {
    if (message == kRetireWindowMessage) {
        RetireMessageWindow(window);
    } else {
        TheWatcher().RegisterForNotifications(window);
    }
}

}  // namespace

std::string InterfaceNameOf(const void* header) {
    const std::u16string units = NameUnitsOf(header);
    const int count = static_cast<int>(units.size());
    int size = platform::WideCharToMultiByte(platform::CP_ACP, 0, units.data(), count, nullptr, 0, nullptr, nullptr);
    if (size < 0) size = 0;
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
    if (size > 0) {
        platform::WideCharToMultiByte(platform::CP_ACP, 0, units.data(), count, buffer.data(), size, nullptr, nullptr);
    }
    buffer[static_cast<std::size_t>(size)] = '\0';
    return std::string(buffer.data());  // up to the first NUL
}

platform::LRESULT MessageWindowProc(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                                    platform::LPARAM lParam) {
    // The private messages count only with the library's token as wParam; from anyone else they
    // are ordinary messages, so that another program can neither silence the watcher, nor make
    // it hold or release changes, nor bring back a registration that a stop has just ended.
    const bool privateMessage = (message == kRegisterNotificationsMessage || message == kRetireWindowMessage) &&
                                wParam == PrivateMessageToken();
    if (privateMessage) {
        try {
            HandlePrivateMessage(window, message);
        } catch (...) {
            // Nothing may cross into the system; the caller sees the state as it is.
        }
        // Handled, and then passed on like every other message: the default procedure answers
        // a message number it does not know with 0, which is what the senders expect, and a
        // window that answers some messages itself would behave differently from one run by
        // the system alone for no gain.
    }
    if (message == platform::WM_DEVICECHANGE &&
        (wParam == platform::DBT_DEVICEARRIVAL || wParam == platform::DBT_DEVICEREMOVECOMPLETE) && lParam != 0) {
        const void* header = reinterpret_cast<const void*>(lParam);
        // dbch_size is read first: a header too short for a device-interface header is left
        // alone, and no field is read beyond the size it gives.
        if (SizeOf(header) >= kNameOffset && DeviceTypeOf(header) == platform::DBT_DEVTYP_DEVICEINTERFACE) {
            try {
                DeviceChange change;
                change.event = wParam == platform::DBT_DEVICEARRIVAL ? Arrived : Removed;
                change.interfaceClass = ClassGuidOf(header);
                change.path = InterfaceNameOf(header);
                // Only recorded: the worker reads and reports it, so that no device can keep the
                // window from hearing the next message.
                TheWatcher().Worker().Record(std::move(change));
            } catch (...) {
                // An exception (an allocation failure while the path is copied, say) drops this
                // one message; the watcher goes on with the next.
                platform::DeviceChangeTakenIn();
            }
        }
    }
    return platform::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace dw
