// The handle interface's exports (include/devwatch_api.h) but for devwatch_open and
// devwatch_close, which are start-up's (startup.cpp): subscriptions by handle with a filter, the
// filtered listing, the details query, the statuses' names. Every argument a host passes is
// checked before anything is done, and nothing thrown inside reaches the host (export_status.h).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "api/export_status.h"
#include "devwatch.h"
#include "devwatch_api.h"
#include "devwatch_version.h"
#include "pipeline/device_details.h"
#include "pipeline/device_lists.h"
#include "pipeline/subscriptions.h"

namespace dw {
namespace {

static_assert(DEVWATCH_EVENT_REMOVED == Removed && DEVWATCH_EVENT_ARRIVED == Arrived &&
                  DEVWATCH_EVENT_ENUMERATED == kEnumeratedEvent,
              "the handle interface's event codes are the pipeline's");
static_assert(DEVWATCH_KIND_USB == UsbDevice && DEVWATCH_KIND_HID == HidDevice &&
                  DEVWATCH_KIND_CAPTURE == CaptureDevice && DEVWATCH_KIND_COM == ComPort,
              "the kinds are the record's");
static_assert(DEVWATCH_ANY_ID == SubscriptionFilter::kAnyId, "one value matches any identifier");

constexpr std::uint32_t kKnownKinds = DEVWATCH_BIT(DEVWATCH_KIND_USB) | DEVWATCH_BIT(DEVWATCH_KIND_HID) |
                                      DEVWATCH_BIT(DEVWATCH_KIND_CAPTURE) | DEVWATCH_BIT(DEVWATCH_KIND_COM);
constexpr std::uint32_t kKnownEvents = DEVWATCH_BIT(DEVWATCH_EVENT_REMOVED) | DEVWATCH_BIT(DEVWATCH_EVENT_ARRIVED);
constexpr std::uint32_t kKnownFlags = DEVWATCH_SUBSCRIBE_ENUMERATE | DEVWATCH_SUBSCRIBE_ENUMERATED;

// A versioned structure from a newer header is at most this large: a size above it is taken
// for garbage rather than read.
constexpr std::uint32_t kLargestStructure = 4096;

// A structure of `size` bytes whose first `known` the library knows: INVALID_ARGUMENT when it is
// shorter (or absurdly long), NOT_SUPPORTED when a byte past the known ones is set (a newer
// field that asks for something), OK otherwise.
std::int32_t CheckVersionedSize(const void* structure, std::uint32_t size, std::size_t known) {
    if (size < known || size > kLargestStructure) return DEVWATCH_ERROR_INVALID_ARGUMENT;
    const auto* bytes = static_cast<const unsigned char*>(structure);
    for (std::size_t i = known; i < size; ++i) {
        if (bytes[i] != 0) return DEVWATCH_ERROR_NOT_SUPPORTED;
    }
    return DEVWATCH_OK;
}

bool IdInRange(std::int32_t id) { return id == DEVWATCH_ANY_ID || (id >= 0 && id <= 0xFFFF); }

// The host's filter (null: every device and event) as the pipeline's, or why it is refused.
std::int32_t ReadFilter(const devwatch_filter* filter, SubscriptionFilter& out) {
    out = SubscriptionFilter{};
    if (filter == nullptr) return DEVWATCH_OK;
    const std::int32_t size = CheckVersionedSize(filter, filter->size, sizeof(devwatch_filter));
    if (size != DEVWATCH_OK) return size;
    if ((filter->kinds & ~kKnownKinds) != 0 || (filter->events & ~kKnownEvents) != 0) {
        return DEVWATCH_ERROR_INVALID_ARGUMENT;
    }
    if (!IdInRange(filter->vendor_id) || !IdInRange(filter->product_id)) return DEVWATCH_ERROR_INVALID_ARGUMENT;
    out.kinds = filter->kinds;
    out.events = filter->events;
    out.vendorId = filter->vendor_id;
    out.productId = filter->product_id;
    return DEVWATCH_OK;
}

// The details structure as the host passes it: at least the first version's size.
std::int32_t CheckDetails(const devwatch_details* details) {
    if (details == nullptr) return DEVWATCH_ERROR_INVALID_ARGUMENT;
    if (details->size < sizeof(devwatch_details) || details->size > kLargestStructure) {
        return DEVWATCH_ERROR_INVALID_ARGUMENT;
    }
    return DEVWATCH_OK;
}

// Writes details into the host's structure of `size` bytes:
// the first version's fields, the rest of the structure zero. A text too long for its field is
// left empty, as a record's is.
template <std::size_t N>
void CopyDetailsText(char (&field)[N], std::string_view text) noexcept {
    const std::string_view shown = text.substr(0, text.find('\0'));
    // An empty view may have no bytes at all (a null data pointer), which memcpy must not be given.
    if (!shown.empty() && shown.size() < N) std::memcpy(field, shown.data(), shown.size());
}

void FillDetails(const DeviceDetailsView& details, devwatch_details* out, std::uint32_t size) noexcept {
    std::memset(out, 0, size);
    out->size = size;
    out->interface_number = details.interfaceNumber;
    out->bus_speed = details.busSpeed;
    out->bus_number = details.busNumber;
    CopyDetailsText(out->location, details.location);
    CopyDetailsText(out->friendly_name, details.friendlyName);
    CopyDetailsText(out->parent_instance_id, details.parentInstanceId);
}

// The listing's details array: its elements are `size` bytes apart, the first's size.
struct DetailsArray {
    unsigned char* first = nullptr;
    std::uint32_t size = 0;
};

void CopyListedDetails(std::size_t index, const DeviceDetailsView& details, void* context) {
    const auto* array = static_cast<const DetailsArray*>(context);
    FillDetails(details, reinterpret_cast<devwatch_details*>(array->first + index * array->size), array->size);
}

bool MatchesDevice(const UsbInfo& info, const void* filter) {
    return static_cast<const SubscriptionFilter*>(filter)->MatchesDevice(info);
}

}  // namespace
}  // namespace dw

extern "C" {

DW_API const char* devwatch_status_name(int32_t status) {
    switch (status) {
        case DEVWATCH_OK: return "ok";
        case DEVWATCH_ERROR_INVALID_ARGUMENT: return "invalid argument";
        case DEVWATCH_ERROR_NO_MEMORY: return "out of memory";
        case DEVWATCH_ERROR_NOT_STARTED: return "not started";
        case DEVWATCH_ERROR_SYSTEM: return "system error";
        case DEVWATCH_ERROR_IN_CALLBACK: return "not allowed inside a callback";
        case DEVWATCH_ERROR_NOT_SUPPORTED: return "not supported";
        case DEVWATCH_ERROR_BUFFER_TOO_SMALL: return "buffer too small";
        case DEVWATCH_ERROR_NOT_FOUND: return "not found";
        default: return "unknown status";
    }
}

DW_API int32_t devwatch_version(void) { return DEVWATCH_VERSION; }

DW_API int32_t devwatch_subscribe(const devwatch_filter* filter, uint32_t flags, devwatch_callback callback,
                                  void* user_data, devwatch_subscription* subscription) {
    using namespace dw;
    if (subscription == nullptr) return DEVWATCH_ERROR_INVALID_ARGUMENT;
    *subscription = 0;
    if (callback == nullptr || (flags & ~kKnownFlags) != 0) return DEVWATCH_ERROR_INVALID_ARGUMENT;
    SubscriptionRequest request;
    const std::int32_t read = ReadFilter(filter, request.filter);
    if (read != DEVWATCH_OK) return read;
    request.presentDevices = (flags & DEVWATCH_SUBSCRIBE_ENUMERATE) != 0;
    request.enumerated = (flags & DEVWATCH_SUBSCRIBE_ENUMERATED) != 0;
    request.callback = callback;
    request.userData = user_data;
    return StatusOf("devwatch_subscribe", [&] {
        AddSubscription(request, subscription);
        return DEVWATCH_OK;
    });
}

DW_API int32_t devwatch_unsubscribe(devwatch_subscription subscription) {
    return dw::RemoveSubscription(subscription) ? DEVWATCH_OK : DEVWATCH_ERROR_NOT_FOUND;
}

DW_API int32_t devwatch_list(const devwatch_filter* filter, UsbInfo* records, devwatch_details* details,
                             int32_t capacity, int32_t* count) {
    using namespace dw;
    if (count == nullptr) return DEVWATCH_ERROR_INVALID_ARGUMENT;
    *count = 0;
    if (capacity < 0 || (records == nullptr && capacity > 0)) return DEVWATCH_ERROR_INVALID_ARGUMENT;
    SubscriptionFilter wanted;
    const std::int32_t read = ReadFilter(filter, wanted);
    if (read != DEVWATCH_OK) return read;
    DetailsArray array;
    if (details != nullptr) {
        const std::int32_t checked = CheckDetails(details);
        if (checked != DEVWATCH_OK) return checked;
        array.first = reinterpret_cast<unsigned char*>(details);
        array.size = details->size;
    }
    return StatusOf("devwatch_list", [&] {
        std::int32_t total = 0;
        if (!CopyPresentDevicesMatching(records, capacity, &total, MatchesDevice, &wanted,
                                        details != nullptr ? CopyListedDetails : nullptr, &array)) {
            return DEVWATCH_ERROR_NOT_STARTED;
        }
        *count = total;
        return total > capacity ? DEVWATCH_ERROR_BUFFER_TOO_SMALL : DEVWATCH_OK;
    });
}

DW_API int32_t devwatch_get_details(const char* interface_path, devwatch_details* details) {
    using namespace dw;
    if (interface_path == nullptr) return DEVWATCH_ERROR_INVALID_ARGUMENT;
    const std::int32_t checked = CheckDetails(details);
    if (checked != DEVWATCH_OK) return checked;
    DetailsArray one{reinterpret_cast<unsigned char*>(details), details->size};
    switch (CopyPresentDetails(interface_path, CopyListedDetails, &one)) {
        case DetailsLookup::kNotLive: return DEVWATCH_ERROR_NOT_STARTED;
        case DetailsLookup::kNotFound: return DEVWATCH_ERROR_NOT_FOUND;
        case DetailsLookup::kFound: break;
    }
    return DEVWATCH_OK;
}

}  // extern "C"
