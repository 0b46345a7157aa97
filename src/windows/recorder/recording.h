// What a recording reads from the machine: everything the library reads, as the platform gave
// it, before anything is made of it. Text stays as it came: the narrow reads (identifiers,
// interface paths, properties) in the machine's ANSI code page, the names the hubs answer in
// UTF-16, and every request to a controller or hub with its answer's bytes or its error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win_types.h"
#include "windows/discovery/overlapped_requests.h"

namespace dw::recorder {

using Bytes = std::vector<std::uint8_t>;

// A registry property as a narrow read gave it (its REG_ type and bytes), or its absence.
struct PropertyRead {
    bool present = false;
    platform::DWORD type = 0;
    Bytes bytes;
};

// One interface of a watched class: its class and its narrow path, without the terminator.
struct InterfaceRead {
    platform::GUID classGuid{};
    Bytes path;
};

// A device node as the library's reads reach it: every node of a listed device's parent chain,
// up to the top of the tree, and the listed devices themselves.
struct NodeRead {
    platform::DEVINST node = 0;
    std::optional<platform::DEVINST> parent;  // nothing: the top of the tree
    std::optional<Bytes> deviceId;            // the configuration manager's identifier
    PropertyRead compatibleIds;               // CM_DRP_COMPATIBLEIDS (narrow)
    PropertyRead address;                     // CM_DRP_ADDRESS (the wide read)
    PropertyRead locationPaths;               // CM_DRP_LOCATION_PATHS (narrow)
    // A device listed in a watched class:
    bool listed = false;
    std::optional<Bytes> instanceId;                          // SetupDi's instance identifier
    std::map<platform::DWORD, PropertyRead> setupProperties;  // by SPDRP code
    std::vector<InterfaceRead> interfaces;                    // of each watched class, in order
};

// One watched class as the platform lists it: its devices in order, or the error of its open.
struct ClassRead {
    platform::GUID classGuid{};
    std::optional<platform::DWORD> openError;
    std::vector<platform::DEVINST> devices;
};

// One request to a controller or hub, and how it ended.
struct RequestRead {
    platform::DWORD code = 0;
    Bytes input;
    platform::DWORD outSize = 0;
    discovery::RequestOutcome outcome = discovery::RequestOutcome::Failed;
    platform::DWORD error = 0;  // Failed: the last error
    Bytes answer;               // Answered: the bytes it returned
};

// One port of a hub: its connection in both request forms, the name of a hub on it, the
// language list and strings of a device on it. A request that timed out is the last one sent
// to the port: the device on it is silent.
struct PortRead {
    platform::ULONG port = 0;
    std::optional<RequestRead> connectionEx;
    std::optional<RequestRead> connection;
    std::optional<RequestRead> nameFirst;  // the 10-byte request
    std::optional<RequestRead> nameWhole;  // the request of the size the first one gave
    std::vector<RequestRead> descriptors;  // the language list first, then the strings
    std::optional<std::size_t> hub;        // the hub on the port, read: its index in the hubs
};

// A root hub or hub as its requests reach it.
struct HubRead {
    bool root = false;
    std::u16string name;                       // as the name request answered it
    std::optional<platform::DWORD> openError;  // it could not be opened
    std::optional<RequestRead> nodeInformation;
    std::vector<PortRead> ports;
};

// A host controller, as the library lists and opens it.
struct ControllerRead {
    platform::DEVINST node = 0;
    std::optional<std::u16string> interfacePath;  // nothing: its interface cannot be read
    std::string instanceId;                       // narrow, as the configuration manager has it
    PropertyRead locationPaths;                   // CM_DRP_LOCATION_PATHS (narrow)
    std::optional<platform::DWORD> openError;
    std::optional<RequestRead> nameFirst;  // the root hub's name: the 6-byte request
    std::optional<RequestRead> nameWhole;
    std::optional<std::size_t> rootHub;  // its index in the hubs
};

struct Recording {
    platform::UINT codePage = 1252;  // the ANSI code page the narrow reads are in
    bool codePageKnown = true;       // false: neither 1252 nor 65001 (read as 1252)
    std::vector<ClassRead> classes;  // the watched classes, in the order a start lists them
    std::map<platform::DEVINST, NodeRead> nodes;
    std::vector<ControllerRead> controllers;
    std::vector<HubRead> hubs;
    std::vector<std::string> warnings;  // what the file cannot hold, for people
};

}  // namespace dw::recorder
