#include "windows/recorder/redaction.h"

#include <map>
#include <string>

#include "platform/device_setup.h"
#include "windows/recorder/text_forms.h"

namespace dw::recorder {
namespace {

namespace p = platform;

bool Digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool Upper(char16_t c) { return c >= u'A' && c <= u'Z'; }
bool Lower(char16_t c) { return c >= u'a' && c <= u'z'; }

class Redactor {
public:
    // A per-unit string, remembered with its stand-in; empty ones are not.
    void Add(const std::u16string& text) {
        if (text.empty()) return;
        const std::u16string key = AsciiUpper(text);
        if (standIns_.count(key) != 0) return;
        // The number of the string, in decimal from the right, over its digits and letters
        // (a letter standing for a digit as A for 0, B for 1, ...); the rest kept.
        std::u16string standIn = key;
        unsigned long number = static_cast<unsigned long>(standIns_.size() + 1);
        for (std::size_t i = standIn.size(); i-- > 0;) {
            const auto digit = static_cast<char16_t>(number % 10);
            if (Digit(standIn[i])) {
                standIn[i] = static_cast<char16_t>(u'0' + digit);
                number /= 10;
            } else if (Upper(standIn[i])) {
                standIn[i] = static_cast<char16_t>(u'A' + digit);
                number /= 10;
            }
        }
        standIns_.emplace(key, standIn);
    }

    std::size_t Count() const { return standIns_.size(); }

    // The text with its stand-in, letter case as the text has it; nothing when it is none of them.
    bool Replace(std::u16string& text) const {
        const auto it = standIns_.find(AsciiUpper(text));
        if (it == standIns_.end()) return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char16_t c = it->second[i];
            if (Lower(text[i]) && Upper(c)) c = static_cast<char16_t>(c - u'A' + u'a');
            text[i] = c;
        }
        return true;
    }

    // Every part of text between separators that is a per-unit string, replaced.
    void ReplaceParts(std::u16string& text, const std::u16string& separators) const {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && separators.find(text[i]) == std::u16string::npos) continue;
            std::u16string part = text.substr(start, i - start);
            if (Replace(part)) text.replace(start, part.size(), part);
            start = i + 1;
        }
    }

    // The same for narrow text (the strings of a list apart): only its ASCII characters are
    // replaced.
    void ReplaceParts(Bytes& text, const std::u16string& separators) const {
        std::u16string wide(text.begin(), text.end());
        ReplaceParts(wide, separators + u'\0');
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] < 0x80) text[i] = static_cast<std::uint8_t>(wide[i]);
    }

private:
    std::map<std::u16string, std::u16string> standIns_;  // by the string in upper case
};

const std::u16string kIdentifierParts = u"\\";
const std::u16string kPathParts = u"\\#";

// The UTF-16 text at offset of an answer replaced in place: a name (up to its zero unit) part by
// part, or a string descriptor's text whole.
void ReplaceInAnswer(const Redactor& r, Bytes& answer, std::size_t offset, bool whole) {
    if (answer.size() <= offset) return;
    std::u16string text = whole ? Utf16FromBytes(answer.data() + offset, answer.size() - offset)
                                : Utf16UpToZero(answer.data() + offset, answer.size() - offset);
    if (whole) {
        if (!r.Replace(text)) return;
    } else {
        r.ReplaceParts(text, kPathParts);
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        answer[offset + 2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
        answer[offset + 2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
}

// The string descriptor index and the text of a descriptor answer, when it is one.
bool StringAnswer(const RequestRead& r, std::uint8_t* index) {
    if (r.outcome != discovery::RequestOutcome::Answered || r.input.size() < 12 || r.answer.size() < 14) return false;
    if (r.input[7] != 3 || r.input[6] == 0 || r.answer[13] != 3) return false;
    *index = r.input[6];
    return true;
}

}  // namespace

std::size_t Redact(Recording& recording) {
    Redactor r;
    // The serial numbers the devices sent.
    for (const HubRead& hub : recording.hubs) {
        for (const PortRead& port : hub.ports) {
            const std::optional<RequestRead>& connection =
                port.connectionEx && port.connectionEx->answer.size() >= 27 ? port.connectionEx : port.connection;
            if (!connection || connection->answer.size() < 27) continue;
            const std::uint8_t serial = connection->answer[20];
            for (const RequestRead& d : port.descriptors) {
                std::uint8_t index = 0;
                if (serial != 0 && StringAnswer(d, &index) && index == serial)
                    r.Add(Utf16FromBytes(d.answer.data() + 14, d.answer.size() - 14));
            }
        }
    }
    // The instance parts Windows took from the devices: of USB identifiers, without "&".
    for (const auto& [id, node] : recording.nodes) {
        for (const std::optional<Bytes>* text : {&node.deviceId, &node.instanceId}) {
            if (!*text) continue;
            const std::string id8 = AsciiUpper(NarrowToUtf8Lossy(**text, recording.codePage));
            const std::size_t last = id8.rfind('\\');
            if (id8.rfind("USB\\", 0) != 0 || last == std::string::npos || last < 4) continue;
            const std::string instance = id8.substr(last + 1);
            if (instance.find('&') != std::string::npos) continue;
            r.Add(std::u16string((**text).begin() + static_cast<std::ptrdiff_t>(last) + 1, (**text).end()));
        }
    }

    for (auto& [id, node] : recording.nodes) {
        if (node.deviceId) r.ReplaceParts(*node.deviceId, kIdentifierParts);
        if (node.instanceId) r.ReplaceParts(*node.instanceId, kIdentifierParts);
        for (InterfaceRead& i : node.interfaces) r.ReplaceParts(i.path, kPathParts);
        r.ReplaceParts(node.compatibleIds.bytes, kPathParts);
        for (auto& [code, property] : node.setupProperties)
            if (property.type == p::REG_SZ || property.type == p::REG_MULTI_SZ)
                r.ReplaceParts(property.bytes, kPathParts);
    }
    for (ControllerRead& c : recording.controllers) {
        if (c.interfacePath) r.ReplaceParts(*c.interfacePath, kPathParts);
        Bytes id(c.instanceId.begin(), c.instanceId.end());
        r.ReplaceParts(id, kIdentifierParts);
        c.instanceId.assign(id.begin(), id.end());
        // The first name requests carry one character of the name: the start, no per-unit string.
        if (c.nameWhole) ReplaceInAnswer(r, c.nameWhole->answer, 4, false);
    }
    for (HubRead& hub : recording.hubs) {
        r.ReplaceParts(hub.name, kPathParts);
        for (PortRead& port : hub.ports) {
            if (port.nameWhole) ReplaceInAnswer(r, port.nameWhole->answer, 8, false);
            for (RequestRead& d : port.descriptors) {
                std::uint8_t index = 0;
                if (StringAnswer(d, &index)) ReplaceInAnswer(r, d.answer, 14, true);
            }
        }
    }
    return r.Count();
}

}  // namespace dw::recorder
