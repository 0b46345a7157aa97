// Shared helpers of the pipeline tests: records made from short names, a log of what the
// subscribers heard, subscribers whose behaviour a test chooses, a one-shot gate, and a
// fixture that leaves the process-wide pipeline state clean before and after every test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/checked_mutex.h"
#include "devwatch.h"
#include "pipeline/device_lists.h"
#include "pipeline/dispatcher.h"
#include "pipeline/subscriber_registry.h"
#include "pipeline/wake_signal.h"

namespace pipeline_test {

// Every wait of these tests gives up after this long; reaching it is a failure, not a
// measurement.
constexpr std::chrono::seconds kPatience{10};

// A record for a device path, with a tag in serialNumber and portPath that tells the copies
// of one device apart (the tag never takes part in identity). A path of 512 bytes or more
// fills the field without a terminator.
inline UsbInfo MakeInfo(const std::string& path, int tag) {
    UsbInfo info{};
    info.type = UsbDevice;
    std::memcpy(info.interfacePath, path.data(), std::min(path.size(), sizeof info.interfacePath));
    const std::string text = std::to_string(tag);
    std::memcpy(info.serialNumber, text.data(), text.size());
    const std::string port = "1." + text;
    std::memcpy(info.portPath, port.data(), port.size());
    return info;
}

inline std::string PathOf(const UsbInfo& info) {
    const char* begin = info.interfacePath;
    const void* nul = std::memchr(begin, '\0', sizeof info.interfacePath);
    const std::size_t n =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : sizeof info.interfacePath;
    return std::string(begin, n);
}

inline int TagOf(const UsbInfo& info) { return std::stoi(std::string(info.serialNumber)); }

// Blocks until the predicate holds or kPatience has passed; returns the predicate's value.
// For conditions nothing signals (an atomic flag set by the code under test).
template <typename Predicate>
bool WaitUntil(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return predicate();
        std::this_thread::yield();
    }
    return true;
}

// A one-shot gate: Wait blocks until Open (or kPatience; then it returns false).
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, kPatience, [this] { return open_; });
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> hold(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// One call of a subscriber as it saw it.
struct Delivery {
    std::string who;
    std::int32_t event;
    UsbInfo info;  // the record as it arrived, before the subscriber's own action ran
    std::thread::id thread;
};

class DeliveryLog {
public:
    void Add(Delivery delivery) {
        std::lock_guard<std::mutex> hold(mutex_);
        deliveries_.push_back(std::move(delivery));
        changed_.notify_all();
    }
    std::vector<Delivery> Snapshot() {
        std::lock_guard<std::mutex> hold(mutex_);
        return deliveries_;
    }
    // True once at least n deliveries are logged.
    bool WaitForCount(std::size_t n) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, kPatience, [&] { return deliveries_.size() >= n; });
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        deliveries_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> deliveries_;
};

inline DeliveryLog& Log() {
    static DeliveryLog log;
    return log;
}

// What a subscriber does after its call is logged.
using Action = std::function<void(std::int32_t event, UsbInfo* info)>;

// An action that holds up the first call it sees: it opens `entered` and waits until `release`
// opens. Later calls pass straight through.
inline Action BlockFirstCall(Gate& entered, Gate& release) {
    return [&entered, &release](std::int32_t, UsbInfo*) {
        if (entered.IsOpen()) return;
        entered.Open();
        release.Wait();
    };
}

// A subscriber object that logs its calls under its name and then runs its action.
class TestObject final : public NotificationObject {
public:
    explicit TestObject(std::string name, Action action = {}) : name_(std::move(name)), action_(std::move(action)) {}
    void Notify(std::int32_t event, UsbInfo* info) override {
        Log().Add({name_, event, *info, std::this_thread::get_id()});
        if (action_) action_(event, info);
    }

private:
    std::string name_;
    Action action_;
};

// Subscriber functions: TestCallback<N> logs "cbN" and runs CallbackActions()[N]. A test sets
// the action before it registers the function; RegistryLock orders the two for the dispatcher.
constexpr std::size_t kCallbackCount = 4;
inline std::array<Action, kCallbackCount>& CallbackActions() {
    static std::array<Action, kCallbackCount> actions;
    return actions;
}

template <std::size_t N>
void TestCallback(std::int32_t event, UsbInfo* info) {
    static_assert(N < kCallbackCount, "one action slot per callback");
    Log().Add({"cb" + std::to_string(N), event, *info, std::this_thread::get_id()});
    if (const Action& action = CallbackActions()[N]) action(event, info);
}

inline std::vector<NotificationObject*> ObjectsNow() {
    std::lock_guard<dw::CheckedMutex> hold(dw::RegistryLock());
    return {dw::SubscribedObjects().begin(), dw::SubscribedObjects().end()};
}

inline std::vector<NotificationCallback> CallbacksNow() {
    std::lock_guard<dw::CheckedMutex> hold(dw::RegistryLock());
    return {dw::SubscribedCallbacks().begin(), dw::SubscribedCallbacks().end()};
}

// Brings the process-wide state back to load state, as far as it can be: no task, empty
// lists, no subscribers, no hook, no wake-up units owed.
inline void ResetPipeline() {
    dw::TheDispatcher().Stop();  // a no-op unless a test left the flag set
    EXPECT_TRUE(dw::TheDispatcher().WaitForTaskEndForTesting(kPatience)) << "a dispatcher task did not end";
    dw::TheDispatcher().SetWakeHookForTesting(nullptr);
    dw::ClearDeviceLists();
    {
        std::lock_guard<dw::CheckedMutex> hold(dw::RegistryLock());
        dw::SubscribedObjects().clear();
        dw::SubscribedCallbacks().clear();
    }
    for (Action& action : CallbackActions()) action = nullptr;
    while (dw::TheWakeSignal().CountForTesting() > 0) dw::TheWakeSignal().Wait();  // no task runs, so this never blocks
    Log().Clear();
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override { ResetPipeline(); }
    void TearDown() override { ResetPipeline(); }

    // Starts the dispatcher as start-up does.
    static void Start() { dw::TheDispatcher().Start(); }
};

}  // namespace pipeline_test
