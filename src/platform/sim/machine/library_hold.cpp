// The simulated library's hold on its own module, as the real libraries hold theirs: a host that
// unloads libdevwatch_sim.so (dlclose) or devwatch_sim.dll (FreeLibrary) while the library runs
// would otherwise unmap the code its watcher and dispatcher threads are running. Each start
// takes one reference to the module that holds this code, its stop gives it back. Linked into an
// executable (the unit tests) there is nothing to hold.
//
// The machine's bus thread, which completes the overlapped requests that did not complete at
// once, runs from the first such request to the end of the process: once it has been started
// the reference is kept, so that the module is never unloaded under it.
#include "platform/library_hold.h"

#include <atomic>
#include <mutex>

#include "platform/sim/machine/state.h"

#if defined(_WIN32)
// The two functions of the system's module loader that the hold needs, declared here so that
// the simulated machine stays free of the system's headers (x64 has one calling convention).
extern "C" {
int GetModuleHandleExW(unsigned long flags, const wchar_t* moduleName, void** module);
int FreeLibrary(void* module);
}
#else
#include <dlfcn.h>
#endif

namespace dw::platform {
namespace {

std::atomic<void*> g_held{nullptr};

#if defined(_WIN32)
constexpr unsigned long kFromAddress = 0x4;  // GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS

// A new reference to the module that holds this code, or null.
void* ReferenceOwnModule() noexcept {
    void* module = nullptr;
    if (GetModuleHandleExW(kFromAddress,
                           reinterpret_cast<const wchar_t*>(reinterpret_cast<const void*>(&HoldLibraryLoaded)),
                           &module) == 0)
        return nullptr;
    return module;
}

void DropReference(void* module) noexcept { FreeLibrary(module); }
#else
void* ReferenceOwnModule() noexcept {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&HoldLibraryLoaded), &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    // Already loaded, so this only counts a reference; linked into the executable it finds
    // nothing, and nothing can unload it.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

void DropReference(void* module) noexcept { dlclose(module); }
#endif

// Whether the machine's bus thread has been started (it never ends).
bool BusThreadStarted() noexcept {
    try {
        sim::detail::Machine& m = sim::detail::M();
        std::lock_guard<CheckedMutex> lock(m.mutex);
        return m.busStarted;
    } catch (...) {
        return true;  // in doubt, keep the module
    }
}

}  // namespace

void HoldLibraryLoaded() noexcept {
    if (g_held.load() != nullptr) return;
    void* const module = ReferenceOwnModule();
    if (module == nullptr) return;
    void* expected = nullptr;
    if (!g_held.compare_exchange_strong(expected, module)) DropReference(module);
}

void ReleaseLibraryHold() noexcept {
    if (BusThreadStarted()) return;
    void* const module = g_held.exchange(nullptr);
    if (module != nullptr) DropReference(module);
}

}  // namespace dw::platform
