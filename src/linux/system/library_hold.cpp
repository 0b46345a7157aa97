// Keeping libdevwatch.so loaded while its threads run, as devwatch.dll does on Windows: a host
// that calls dlclose without DW_Uninit would otherwise unmap the code the backend's and the
// dispatcher's threads are running. Each start holds the library once (dlopen of its own file
// with RTLD_NOLOAD, unless one reference is held already) and its stop lets go, so that after
// DW_Uninit the host may unload the library and load it again. Called on a host thread while
// the host still holds its own reference, so the library stays mapped until the call returns.
#include "platform/library_hold.h"

#include <dlfcn.h>

#include <atomic>

namespace dw::platform {
namespace {

std::atomic<void*> g_held{nullptr};

}  // namespace

void HoldLibraryLoaded() noexcept {
    if (g_held.load() != nullptr) return;
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&HoldLibraryLoaded), &info) == 0 || info.dli_fname == nullptr) return;
    void* const handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return;  // linked into the executable: nothing can unload it
    void* expected = nullptr;
    if (!g_held.compare_exchange_strong(expected, handle)) dlclose(handle);
}

void ReleaseLibraryHold() noexcept {
    void* const handle = g_held.exchange(nullptr);
    if (handle != nullptr) dlclose(handle);
}

}  // namespace dw::platform
