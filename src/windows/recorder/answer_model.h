// The answers a scenario's simulated machine gives, built from the fields a scenario file gives
// its controllers, hubs and devices (docs/scenarios.md; the machine's own are in
// src/platform/sim/machine/hub_io.cpp). The scenario writer holds every recorded answer against
// them: one the fields reproduce needs nothing more, one they do not is written as it came.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "windows/recorder/recording.h"

namespace dw::recorder {

// Little-endian fields of answers and requests; the caller sees that the bytes are there.
std::uint32_t Load16(const Bytes& bytes, std::size_t at);
std::uint32_t Load32(const Bytes& bytes, std::size_t at);

struct ModelAnswer {
    bool success = true;
    platform::DWORD error = 0;
    Bytes bytes;
};

// Whether the request was answered, or failed, exactly so.
bool SameAnswer(const RequestRead& request, const ModelAnswer& model);

struct ModelPipe {
    std::uint8_t endpoint = 0x81;
    std::uint8_t attributes = 0x03;
    std::uint16_t maxPacketSize = 8;
    std::uint8_t interval = 10;
    std::uint32_t scheduleOffset = 0;
    bool operator==(const ModelPipe& o) const {
        return endpoint == o.endpoint && attributes == o.attributes && maxPacketSize == o.maxPacketSize &&
               interval == o.interval && scheduleOffset == o.scheduleOffset;
    }
};

// A device (or hub) on a port, as the scenario's machine holds it.
struct ModelDevice {
    bool hub = false;
    std::array<std::uint8_t, 18> descriptor{};
    std::uint8_t speed = 2;  // the extended request's speed: 0 low, 1 full, 2 high, 3 super
    std::uint16_t busAddress = 0;
    std::vector<ModelPipe> pipes;
    std::optional<std::u16string> hubName;  // a hub's; nothing when the machine forms it
    std::vector<std::uint16_t> languages;   // string descriptor 0; none: the device stalls it
    std::map<std::pair<std::uint16_t, std::uint8_t>, std::u16string> strings;  // by (language, index)
    std::map<std::pair<std::uint16_t, std::uint8_t>, Bytes> rawStrings;        // exact descriptors
};

// A root hub or hub with the devices on its ports.
struct ModelHub {
    bool root = false;
    platform::ULONG ports = 4;
    bool busPowered = false;
    std::map<platform::ULONG, ModelDevice> devices;
};

// The controller's answer to a root-hub-name request of outSize bytes; nothing when the name is
// not known (the machine forms one).
std::optional<ModelAnswer> ModelRootHubName(const std::optional<std::u16string>& name, platform::DWORD outSize);

// The hub's answer to the request (its own or one about a port); nothing where the model
// cannot tell (the name of a hub whose name the machine forms).
std::optional<ModelAnswer> ModelHubAnswer(const ModelHub& hub, const RequestRead& request);

}  // namespace dw::recorder
