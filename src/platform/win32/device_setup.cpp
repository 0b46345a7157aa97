// The device-setup, configuration-manager, file and hub I/O and code-page operations of the
// seam, forwarded one to one to setupapi, cfgmgr32 and kernel32.
//
// The seam's headers come first: their constants have the names of the system's macros, which
// would otherwise rewrite them. After <windows.h> this file uses only the system's names and
// reaches the seam's types through the alias below. The records passed through have the
// system's layout, which layout_checks.cpp proves at compile time; numbers passed by address
// go through a local of the system's type, since DWORD is unsigned long there and uint32_t
// here.
#include <cstring>

#include "platform/device_setup.h"
#include "platform/win_types.h"

#include "platform/win32/system_headers.h"
#include <cfgmgr32.h>
#include <setupapi.h>

namespace seam = dw::platform;

namespace {

// These overloads change only the pointer's type. The system therefore reads and writes the
// caller's own record, nothing is copied back, and null stays null. That holds only while both
// layouts agree.
const ::GUID* ToSystem(const seam::GUID* guid) { return reinterpret_cast<const ::GUID*>(guid); }
::PSP_DEVINFO_DATA ToSystem(seam::SP_DEVINFO_DATA* data) { return reinterpret_cast<::PSP_DEVINFO_DATA>(data); }
::PSP_DEVICE_INTERFACE_DATA ToSystem(seam::SP_DEVICE_INTERFACE_DATA* data) {
    return reinterpret_cast<::PSP_DEVICE_INTERFACE_DATA>(data);
}
// This cast relies on wchar_t being 16 bits wide, as it is on Windows; the text is neither
// converted nor copied.
const wchar_t* ToSystem(const seam::WCHAR* text) { return reinterpret_cast<const wchar_t*>(text); }
::LPOVERLAPPED ToSystem(seam::OVERLAPPED* overlapped) { return reinterpret_cast<::LPOVERLAPPED>(overlapped); }

// A number the system reads or writes through a pointer: a local of the system's type that
// starts as the bytes of the caller's variable and goes back to it on destruction (when there
// is one). The bytes are copied whole, so a variable the system leaves alone keeps its value,
// whether or not the caller had set it.
static_assert(sizeof(::DWORD) == sizeof(seam::DWORD), "DWORD widths agree");
// Each forwarding function keeps one of these per number for the length of a single system call.
// For example, a caller's variable holding 0 is copied into value_, the system stores 42 through
// get(), and the destructor puts 42 into the variable. The return value is computed before that
// destructor runs, and the copy-back happens whether the call succeeded or failed.
class SystemNumber {
public:
    explicit SystemNumber(seam::DWORD* target) : target_(target) {
        // Loading the old value matters twice: some calls read the number as input, and the
        // unconditional copy-back would otherwise replace an untouched variable with 0.
        if (target_) std::memcpy(&value_, target_, sizeof value_);
    }
    // A copy would write to the same target a second time on its own destruction, possibly with an
    // outdated value, so copying is ruled out.
    SystemNumber(const SystemNumber&) = delete;
    SystemNumber& operator=(const SystemNumber&) = delete;
    ~SystemNumber() {
        if (target_) std::memcpy(target_, &value_, sizeof value_);
    }
    // The address to hand to the system: null when the caller passed null.
    ::DWORD* get() { return target_ ? &value_ : nullptr; }

private:
    // Not owned; it must stay valid until the destructor has written through it.
    seam::DWORD* target_;
    ::DWORD value_ = 0;
};

}  // namespace

seam::HDEVINFO seam::SetupDiGetClassDevsA(const seam::GUID* classGuid, const char* enumerator, void* parent,
                                          seam::DWORD flags) {
    // The leading :: is essential here and in every forwarder below. Inside a function of the
    // seam's namespace, the bare name would find the seam's own function first, and the call would
    // recurse instead of reaching the system.
    return ::SetupDiGetClassDevsA(ToSystem(classGuid), enumerator, static_cast<::HWND>(parent), flags);
}

seam::HDEVINFO seam::SetupDiGetClassDevsW(const seam::GUID* classGuid, const seam::WCHAR* enumerator, void* parent,
                                          seam::DWORD flags) {
    return ::SetupDiGetClassDevsW(ToSystem(classGuid), ToSystem(enumerator), static_cast<::HWND>(parent), flags);
}

// The set starts out empty; SetupDiOpenDeviceInterfaceW can then add single interfaces to it. Like
// the sets from SetupDiGetClassDevs, it is released with SetupDiDestroyDeviceInfoList.
seam::HDEVINFO seam::SetupDiCreateDeviceInfoList(const seam::GUID* classGuid, void* parent) {
    return ::SetupDiCreateDeviceInfoList(ToSystem(classGuid), static_cast<::HWND>(parent));
}

seam::BOOL seam::SetupDiOpenDeviceInterfaceW(seam::HDEVINFO set, const seam::WCHAR* devicePath, seam::DWORD openFlags,
                                             seam::SP_DEVICE_INTERFACE_DATA* data) {
    // The record goes through as it is, so the caller must have set its cbSize beforehand; nothing
    // here fills it in. The same applies to the records of the enumeration calls below.
    return ::SetupDiOpenDeviceInterfaceW(set, ToSystem(devicePath), openFlags, ToSystem(data));
}

seam::BOOL seam::SetupDiEnumDeviceInfo(seam::HDEVINFO set, seam::DWORD index, seam::SP_DEVINFO_DATA* data) {
    // Callers count index up from 0 until the call returns FALSE; ERROR_NO_MORE_ITEMS as the last
    // error then marks the normal end of the list.
    return ::SetupDiEnumDeviceInfo(set, index, ToSystem(data));
}

seam::BOOL seam::SetupDiEnumDeviceInterfaces(seam::HDEVINFO set, seam::SP_DEVINFO_DATA* device,
                                             const seam::GUID* interfaceClass, seam::DWORD memberIndex,
                                             seam::SP_DEVICE_INTERFACE_DATA* data) {
    return ::SetupDiEnumDeviceInterfaces(set, ToSystem(device), ToSystem(interfaceClass), memberIndex, ToSystem(data));
}

seam::BOOL seam::SetupDiGetDeviceInterfaceDetailA(seam::HDEVINFO set, seam::SP_DEVICE_INTERFACE_DATA* iface,
                                                  seam::SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail,
                                                  seam::DWORD detailSize, seam::DWORD* requiredSize,
                                                  seam::SP_DEVINFO_DATA* device) {
    // This serves the usual two-step use: a first call with a null detail and size 0 fails with
    // ERROR_INSUFFICIENT_BUFFER, yet the needed size still reaches the caller, because the
    // destructor does not look at the result.
    SystemNumber required(requiredSize);
    return ::SetupDiGetDeviceInterfaceDetailA(set, ToSystem(iface),
                                              reinterpret_cast<::PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(detail),
                                              detailSize, required.get(), ToSystem(device));
}

seam::BOOL seam::SetupDiGetDeviceInterfaceDetailW(seam::HDEVINFO set, seam::SP_DEVICE_INTERFACE_DATA* iface,
                                                  seam::SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail,
                                                  seam::DWORD detailSize, seam::DWORD* requiredSize,
                                                  seam::SP_DEVINFO_DATA* device) {
    // The sizes are in bytes in the wide variant too, not in characters. The detail record's
    // cbSize holds the size of its fixed part, not that of the whole buffer.
    SystemNumber required(requiredSize);
    return ::SetupDiGetDeviceInterfaceDetailW(set, ToSystem(iface),
                                              reinterpret_cast<::PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detail),
                                              detailSize, required.get(), ToSystem(device));
}

seam::BOOL seam::SetupDiGetDeviceRegistryPropertyA(seam::HDEVINFO set, seam::SP_DEVINFO_DATA* device,
                                                   seam::DWORD property, seam::DWORD* regType, seam::BYTE* buffer,
                                                   seam::DWORD size, seam::DWORD* requiredSize) {
    // Both numbers are optional and independent: a caller that wants only the size passes null for
    // regType, and the system then receives null for it as well.
    SystemNumber type(regType);
    SystemNumber required(requiredSize);
    return ::SetupDiGetDeviceRegistryPropertyA(set, ToSystem(device), property, type.get(), buffer, size,
                                               required.get());
}

seam::BOOL seam::SetupDiGetDeviceInstanceIdA(seam::HDEVINFO set, seam::SP_DEVINFO_DATA* device, char* buffer,
                                             seam::DWORD size, seam::DWORD* requiredSize) {
    SystemNumber required(requiredSize);
    return ::SetupDiGetDeviceInstanceIdA(set, ToSystem(device), buffer, size, required.get());
}

seam::BOOL seam::SetupDiDestroyDeviceInfoList(seam::HDEVINFO set) { return ::SetupDiDestroyDeviceInfoList(set); }

seam::CONFIGRET seam::CM_Get_Parent(seam::DEVINST* parent, seam::DEVINST node, seam::ULONG flags) {
    SystemNumber result(parent);
    // Configuration-manager calls return their status directly, and CR_SUCCESS is 0, so the result
    // must not be tested like a BOOL, nor its cause looked up with GetLastError.
    return static_cast<seam::CONFIGRET>(::CM_Get_Parent(result.get(), node, flags));
}

seam::CONFIGRET seam::CM_Get_Device_IDA(seam::DEVINST node, char* buffer, seam::ULONG length, seam::ULONG flags) {
    return static_cast<seam::CONFIGRET>(::CM_Get_Device_IDA(node, buffer, length, flags));
}

seam::CONFIGRET seam::CM_Get_DevNode_Registry_PropertyA(seam::DEVINST node, seam::ULONG property, seam::ULONG* regType,
                                                        void* buffer, seam::ULONG* length, seam::ULONG flags) {
    SystemNumber type(regType);
    // The length goes both ways. With 256 in the caller's variable, the system reads 256 as the
    // buffer's capacity and may store 12 as the property's size, which the destructor hands back.
    SystemNumber size(length);
    return static_cast<seam::CONFIGRET>(
        ::CM_Get_DevNode_Registry_PropertyA(node, property, type.get(), buffer, size.get(), flags));
}

seam::CONFIGRET seam::CM_Get_DevNode_Registry_PropertyW(seam::DEVINST node, seam::ULONG property, seam::ULONG* regType,
                                                        void* buffer, seam::ULONG* length, seam::ULONG flags) {
    SystemNumber type(regType);
    // As in the ANSI variant, the length counts bytes, so a wide string takes two for each UTF-16
    // unit, its terminator included.
    SystemNumber size(length);
    return static_cast<seam::CONFIGRET>(
        ::CM_Get_DevNode_Registry_PropertyW(node, property, type.get(), buffer, size.get(), flags));
}

seam::HANDLE seam::CreateFileW(const seam::WCHAR* name, seam::DWORD access, seam::DWORD share, void* security,
                               seam::DWORD disposition, seam::DWORD flags, seam::HANDLE templateFile) {
    // Failure is reported as INVALID_HANDLE_VALUE, not null, unlike CreateEventW below; a null
    // check would miss it.
    return ::CreateFileW(ToSystem(name), access, share, static_cast<::LPSECURITY_ATTRIBUTES>(security), disposition,
                         flags, templateFile);
}

seam::HANDLE seam::CreateFileA(const char* name, seam::DWORD access, seam::DWORD share, void* security,
                               seam::DWORD disposition, seam::DWORD flags, seam::HANDLE templateFile) {
    return ::CreateFileA(name, access, share, static_cast<::LPSECURITY_ATTRIBUTES>(security), disposition, flags,
                         templateFile);
}

seam::BOOL seam::DeviceIoControl(seam::HANDLE device, seam::DWORD code, void* in, seam::DWORD inSize, void* out,
                                 seam::DWORD outSize, seam::DWORD* returned, seam::OVERLAPPED* overlapped) {
    // The local count ends with this call. For an overlapped request still pending on return, the
    // final count comes from GetOverlappedResult. The buffers and the OVERLAPPED record are the
    // caller's own memory and must stay valid until the request completes.
    SystemNumber count(returned);
    return ::DeviceIoControl(device, code, in, inSize, out, outSize, count.get(), ToSystem(overlapped));
}

seam::BOOL seam::GetOverlappedResult(seam::HANDLE file, seam::OVERLAPPED* overlapped, seam::DWORD* transferred,
                                     seam::BOOL wait) {
    SystemNumber count(transferred);
    // With wait FALSE, an unfinished request gives FALSE and ERROR_IO_INCOMPLETE, so that result
    // does not mean the transfer itself failed.
    return ::GetOverlappedResult(file, ToSystem(overlapped), count.get(), wait);
}

seam::BOOL seam::CancelIoEx(seam::HANDLE file, seam::OVERLAPPED* overlapped) {
    // This only asks for cancellation: the request still has to complete before its record and
    // buffers may be freed. A null overlapped covers all of the process's requests on the file.
    return ::CancelIoEx(file, ToSystem(overlapped));
}

seam::HANDLE seam::CreateEventW(void* security, seam::BOOL manualReset, seam::BOOL initialState,
                                const seam::WCHAR* name) {
    return ::CreateEventW(static_cast<::LPSECURITY_ATTRIBUTES>(security), manualReset, initialState, ToSystem(name));
}

seam::DWORD seam::WaitForSingleObject(seam::HANDLE handle, seam::DWORD milliseconds) {
    return ::WaitForSingleObject(handle, milliseconds);
}

seam::DWORD seam::WaitForMultipleObjects(seam::DWORD count, const seam::HANDLE* handles, seam::BOOL waitAll,
                                         seam::DWORD milliseconds) {
    // The handle array needs no cast because HANDLE is the same pointer type on both sides. When
    // waiting for any one handle, the result minus WAIT_OBJECT_0 is the index of the signalled
    // one.
    return ::WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}

seam::BOOL seam::SetEvent(seam::HANDLE event) { return ::SetEvent(event); }

seam::BOOL seam::CloseHandle(seam::HANDLE handle) { return ::CloseHandle(handle); }

int seam::WideCharToMultiByte(seam::UINT codePage, seam::DWORD flags, const seam::WCHAR* src, int srcLength, char* dst,
                              int dstSize, const char* defaultChar, seam::BOOL* usedDefaultChar) {
    // BOOL is the same type on both sides, so usedDefaultChar goes through without a SystemNumber.
    // With srcLength -1 the terminator is converted and counted: "ab" gives 3 in a single-byte
    // code page. A dstSize of 0 only asks for the needed size.
    return ::WideCharToMultiByte(codePage, flags, ToSystem(src), srcLength, dst, dstSize, defaultChar, usedDefaultChar);
}
