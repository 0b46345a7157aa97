// A C++ host built against an installed devwatch through its C++ interface (devwatch.hpp):
// subscribes a lambda, starts a Session, plugs the scenario's stick and waits to hear it.
// Usage: consumer_cpp SCENARIO. Exit status 0 when all went as expected.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "devwatch.hpp"
#include "devwatch_sim.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer_cpp SCENARIO\n");
        return 2;
    }
    if (std::strcmp(DEVWATCH_VERSION_STRING, PACKAGE_VERSION) != 0) {
        std::fprintf(stderr, "consumer_cpp: the headers are devwatch %s, the package is %s\n", DEVWATCH_VERSION_STRING,
                     PACKAGE_VERSION);
        return 1;
    }
    char error[512];
    if (DWSIM_LoadScenarioFile(argv[1], error, static_cast<int32_t>(sizeof error)) != DWSIM_OK) {
        std::fprintf(stderr, "consumer_cpp: %s\n", error);
        return 1;
    }
    std::mutex mutex;
    std::condition_variable heard;
    std::string stick;
    devwatch::Subscription token = devwatch::subscribe(
        [&](devwatch::Event event, const devwatch::Device& device) {
            if (event != devwatch::Event::arrived || device.product != "Ultra") return;
            std::lock_guard<std::mutex> lock(mutex);
            stick = std::string(devwatch::kind_name(device.kind)) + " at port " + device.port_path;
            heard.notify_all();
        },
        DWSIM_AnsiCodePage());
    bool ok = false;
    std::size_t present = 0;
    {
        devwatch::Session session;
        present = devwatch::present(DWSIM_AnsiCodePage()).size();
        if (DWSIM_Plug("stick", nullptr, error, static_cast<int32_t>(sizeof error)) != DWSIM_OK) {
            std::fprintf(stderr, "consumer_cpp: %s\n", error);
        } else {
            std::unique_lock<std::mutex> lock(mutex);
            ok = heard.wait_for(lock, std::chrono::seconds(30), [&] { return !stick.empty(); });
        }
    }
    token.reset();
    DWSIM_Reset();
    std::printf("consumer_cpp: devwatch %s, %zu devices present, heard the %s\n", DEVWATCH_VERSION_STRING, present,
                ok ? stick.c_str() : "stick: no");
    return ok && present > 0 ? 0 : 1;
}
