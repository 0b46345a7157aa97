#include "api/export_status.h"

#include <exception>
#include <new>
#include <system_error>

#include "base/diagnostics.h"
#include "devwatch_api.h"

namespace dw {

std::int32_t StatusOfCurrentException(const char* call) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        DW_LOG(Error, "interface", call, ": out of memory");
        return DEVWATCH_ERROR_NO_MEMORY;
    } catch (const std::system_error& e) {
        // A lock the calling thread holds already: it is inside a callback, where the call
        // would wait for itself.
        if (e.code() == std::errc::resource_deadlock_would_occur) {
            DW_LOG(Error, "interface", call, ": not allowed inside a callback");
            return DEVWATCH_ERROR_IN_CALLBACK;
        }
        DW_LOG(Error, "interface", call, ": ", e.what());
        return DEVWATCH_ERROR_SYSTEM;
    } catch (const std::exception& e) {
        DW_LOG(Error, "interface", call, ": ", e.what());
        return DEVWATCH_ERROR_SYSTEM;
    } catch (...) {
        DW_LOG(Error, "interface", call, ": an exception that is not a std::exception");
        return DEVWATCH_ERROR_SYSTEM;
    }
}

}  // namespace dw
