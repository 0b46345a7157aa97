// The subscriptions of the handle interface against the queue: a subscription given the present
// devices hears each device once against the events that wait and those that come after, while
// the coalescing of the others' events stays as it was wherever it cannot hide a change from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/pipeline_test_support.h"
#include "pipeline/subscriptions.h"
#include "support/table_rows.h"

namespace {

using pipeline_test::MakeInfo;
using pipeline_test::PathOf;

// "+name" or "-name" for each device event a subscription heard, "=" for its enumerated event.
class Heard {
public:
    void Add(std::int32_t event, const UsbInfo* info) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (event == dw::kEnumeratedEvent) {
            events_.push_back("=");
        } else {
            events_.push_back((event == Arrived ? "+" : "-") + PathOf(*info));
        }
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> hold(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

void HeardCallback(std::int32_t event, const UsbInfo* info, void* userData) {
    static_cast<Heard*>(userData)->Add(event, info);
}

std::vector<std::string> OldStyleHeard() {
    std::vector<std::string> events;
    for (const pipeline_test::Delivery& d : pipeline_test::Log().Snapshot())
        events.push_back((d.event == Arrived ? "+" : "-") + PathOf(d.info));
    return events;
}

struct Row {
    const char* name;
    std::vector<std::string> before;        // posted before the subscription ("+x" arrival, "-x" removal)
    std::vector<std::string> after;         // posted after it, all before the dispatcher runs
    std::vector<std::string> oldStyle;      // what a subscriber of the eight exports hears
    std::vector<std::string> subscription;  // what the new subscription hears
};
using test_support::operator<<;

const Row kRows[] = {
    // The subscription was given x among the present devices: it must hear x leave, so the
    // waiting arrival is not cancelled by the removal; the others hear both.
    {"removal_of_a_device_it_was_given", {"+x"}, {"-x"}, {"+x", "-x"}, {"+x", "=", "-x"}},
    {"removal_and_arrival_again", {"+x"}, {"-x", "+x"}, {"+x", "-x", "+x"}, {"+x", "=", "-x", "+x"}},
    // An arrival after the subscription is cancelled by its removal for everyone, as ever.
    {"arrival_and_removal_after_it", {}, {"+y", "-y"}, {}, {"="}},
    {"kept_arrival_then_a_cancelled_one", {"+x"}, {"-x", "+x", "-x"}, {"+x", "-x"}, {"+x", "=", "-x"}},
    // A device that left before: not given, and its waiting removal is not the subscription's.
    {"removal_before_it", {"+x", "-x", "+z"}, {}, {"+z"}, {"+z", "="}},
    {"second_removal_is_dropped", {"+x"}, {"-x", "-x"}, {"+x", "-x"}, {"+x", "=", "-x"}},
    {"arrival_of_a_device_it_holds_is_dropped", {"+x"}, {"+x"}, {"+x"}, {"+x", "="}},
};

class EnumerationQueueTest : public pipeline_test::PipelineTest, public ::testing::WithParamInterface<Row> {
protected:
    void TearDown() override {
        pipeline_test::PipelineTest::TearDown();
        EXPECT_EQ(dw::SubscriptionCountForTesting(), 0u);
    }
};
INSTANTIATE_TEST_SUITE_P(Rows, EnumerationQueueTest, ::testing::ValuesIn(kRows), test_support::CaseName<Row>);

void Post(const std::string& change) {
    dw::PostDeviceEvent(change[0] == '+' ? Arrived : Removed, MakeInfo(change.substr(1), 1));
}

// The posts wait in the queue while the subscription is made with the present devices and the
// enumerated event; the dispatcher then delivers everything.
TEST_P(EnumerationQueueTest, EveryDeviceIsHeardOnceByTheNewSubscriptionAndTheOthers) {
    const Row& row = GetParam();
    DW_RegisterNotification(pipeline_test::TestCallback<0>);
    dw::BeginStartReport();
    dw::EndStartReport();  // the start's own enumerated event is for subscriptions before it
    for (const std::string& change : row.before) Post(change);
    Heard heard;
    dw::SubscriptionRequest request;
    request.presentDevices = true;
    request.enumerated = true;
    request.callback = HeardCallback;
    request.userData = &heard;
    const std::uint64_t handle = dw::AddSubscription(request);
    for (const std::string& change : row.after) Post(change);
    // One more event for everyone, last: once it is heard, so is everything before it.
    Post("+end");
    Start();
    ASSERT_TRUE(pipeline_test::WaitUntil([&] {
        const std::vector<std::string> events = heard.Events();
        return !events.empty() && events.back() == "+end";
    }));
    std::vector<std::string> subscription = heard.Events();
    subscription.pop_back();
    std::vector<std::string> oldStyle = OldStyleHeard();
    ASSERT_FALSE(oldStyle.empty());
    oldStyle.pop_back();
    EXPECT_EQ(oldStyle, row.oldStyle);
    EXPECT_EQ(subscription, row.subscription);
    EXPECT_TRUE(dw::RemoveSubscription(handle));
}

}  // namespace
