// Cases a recording must get right beyond what a round trip shows: a device that does not answer
// is asked once and hangs again in the replay; redaction replaces each serial number by one
// stand-in everywhere it appears, keeps the machine replayable, and gives the same file again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "recorder/recorder_test_support.h"
#include "windows/discovery/overlapped_requests.h"
#include "windows/recorder/machine_reader.h"

namespace {

namespace sim = dw::sim;
namespace d = dw::discovery;

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool Contains(const std::string& text, const std::string& part) {
    return Upper(text).find(Upper(part)) != std::string::npos;
}

class RecordingCases : public ::testing::Test {
protected:
    void TearDown() override { sim::Reset(); }
};

TEST_F(RecordingCases, ADeviceThatDoesNotAnswerIsAskedOnceAndHangsAgainInTheReplay) {
    const char* const machine = R"({
      "controllers": [{"id": "xhci", "ports": 2}],
      "devices": [
        {"id": "hub", "kind": "hub", "port": "xhci:1", "ports": 3},
        {"id": "dead", "port": "hub:2", "vendorId": "0x1234", "productId": "0x0001", "product": "Dead",
         "function": "hid"},
        {"id": "alive", "port": "hub:3", "vendorId": "0x1234", "productId": "0x0002", "product": "Alive"}
      ],
      "faults": [{"kind": "operation", "op": "DeviceIoControl", "device": "hub", "port": 2, "effect": "hang"}]})";
    std::string first;
    recorder_test::Outcome original;
    std::vector<std::string> answers;
    {
        const sim::ScenarioRun run = recorder_test::Load(machine, "silent.json");
        original = recorder_test::StartOnMachine();
        const dw::recorder::Recording read = dw::recorder::ReadMachine();
        // Port 2 was sent its first request and nothing after its time-out.
        const dw::recorder::HubRead& hub = read.hubs.at(1);
        ASSERT_EQ(hub.ports.size(), 3u);
        const dw::recorder::PortRead& silent = hub.ports[1];
        ASSERT_TRUE(silent.connectionEx);
        EXPECT_EQ(silent.connectionEx->outcome, d::RequestOutcome::TimedOut);
        EXPECT_FALSE(silent.connection || silent.nameFirst || silent.nameWhole);
        EXPECT_TRUE(silent.descriptors.empty());
        EXPECT_FALSE(hub.ports[2].descriptors.empty());  // the device beside it is read whole
        first = dw::recorder::WriteScenario(read).text;
        answers = recorder_test::Answers(read);
        // A recording takes the machine as it is: a device silent in the one before is asked again.
        EXPECT_EQ(recorder_test::Answers(dw::recorder::ReadMachine()), answers);
    }
    EXPECT_EQ(nlohmann::json::parse(first).at("faults"), nlohmann::json::parse(R"([{"kind": "operation",
        "op": "DeviceIoControl", "device": "usb1-1", "code": "0x220448", "port": 2, "effect": "hang"}])"))
        << first;
    {
        const sim::ScenarioRun run = recorder_test::Load(first, "silent (recorded)");
        const std::string diff = recorder_test::Compare(original, recorder_test::StartOnMachine());
        EXPECT_TRUE(diff.empty()) << diff;
        const dw::recorder::Recording reread = dw::recorder::ReadMachine();
        EXPECT_EQ(recorder_test::Answers(reread), answers);
        EXPECT_EQ(dw::recorder::WriteScenario(reread).text, first);
    }
}

TEST_F(RecordingCases, RedactionGivesEachSerialOneStandInEverywhereAndTheMachineStillReplays) {
    // A serial in mixed case (the path keeps its case, the identifier is upper case), the same
    // serial on a second device, a hub whose instance is its serial, a device's own instance
    // without strings, and a serial Windows cannot use as an instance.
    const char* const machine = R"({
      "controllers": [{"id": "xhci", "ports": 5}],
      "devices": [
        {"id": "webcam", "port": "xhci:1", "vendorId": "0x046D", "productId": "0x0825", "manufacturer": "Logitech",
         "product": "Webcam", "serialNumber": "7B2F1a90", "function": "capture"},
        {"id": "twin", "port": "xhci:2", "vendorId": "0x1234", "productId": "0x0001", "product": "Twin",
         "serialNumber": "7b2f1A90"},
        {"id": "hub", "kind": "hub", "port": "xhci:3", "ports": 2, "instanceId": "HUBSERIAL01",
         "usbDeviceInterface": true},
        {"id": "reader", "port": "hub:1", "vendorId": "0x0BDA", "productId": "0x0129",
         "instanceId": "20100201396000000"},
        {"id": "comma", "port": "hub:2", "vendorId": "0x1234", "productId": "0x0002", "product": "Comma",
         "serialNumber": "SN,12345", "function": "serial", "comName": "COM9"}
      ]})";
    recorder_test::Outcome original;
    std::string redacted;
    {
        const sim::ScenarioRun run = recorder_test::Load(machine, "serials.json");
        original = recorder_test::StartOnMachine();
        redacted = recorder_test::Record(true);
    }
    for (const char* serial : {"7B2F1A90", "HUBSERIAL01", "20100201396000000", "SN,12345"})
        EXPECT_FALSE(Contains(redacted, serial)) << serial << " is still in:\n" << redacted;

    recorder_test::Outcome replayed;
    {
        const sim::ScenarioRun run = recorder_test::Load(redacted, "serials (redacted)");
        replayed = recorder_test::StartOnMachine();
        // Redacting the redacted machine changes nothing more.
        EXPECT_EQ(recorder_test::Record(true), redacted);
    }
    ASSERT_EQ(replayed.present.size(), original.present.size());
    std::string webcamSerial;
    for (std::size_t i = 0; i < original.present.size(); ++i) {
        const UsbInfo& a = original.present[i];
        const UsbInfo& b = replayed.present[i];
        SCOPED_TRACE(a.instanceId);
        // Everything but the per-unit strings is as it was; those keep their length and shape.
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.vendorId, b.vendorId);
        EXPECT_EQ(a.productId, b.productId);
        EXPECT_STREQ(a.product, b.product);
        EXPECT_STREQ(a.manufacturer, b.manufacturer);
        EXPECT_STREQ(a.portPath, b.portPath);
        EXPECT_STREQ(a.hubPath, b.hubPath);
        EXPECT_STREQ(a.comPortName, b.comPortName);
        const std::string serialA = a.serialNumber, serialB = b.serialNumber;
        ASSERT_EQ(serialA.size(), serialB.size());
        for (std::size_t k = 0; k < serialA.size(); ++k) {
            EXPECT_EQ(std::isdigit(static_cast<unsigned char>(serialA[k])) != 0,
                      std::isdigit(static_cast<unsigned char>(serialB[k])) != 0);
            EXPECT_EQ(std::islower(static_cast<unsigned char>(serialA[k])) != 0,
                      std::islower(static_cast<unsigned char>(serialB[k])) != 0);
        }
        if (!serialA.empty()) {
            EXPECT_NE(serialA, serialB);
        }
        EXPECT_EQ(std::strlen(a.instanceId), std::strlen(b.instanceId));
        EXPECT_EQ(std::strlen(a.interfacePath), std::strlen(b.interfacePath));
        const std::string path = b.interfacePath;
        if (serialA == "7B2F1a90") {
            // In the path in the serial's own case, in the identifier upper case.
            webcamSerial = serialB;
            EXPECT_NE(path.find("#" + serialB + "#"), std::string::npos) << path;
            EXPECT_NE(std::string(b.instanceId).find("\\" + Upper(serialB)), std::string::npos) << b.instanceId;
        }
    }
    ASSERT_FALSE(webcamSerial.empty());
    for (const UsbInfo& b : replayed.present)
        if (std::string(b.product) == "Twin") {
            EXPECT_EQ(Upper(b.serialNumber), Upper(webcamSerial));
        }
}

}  // namespace
