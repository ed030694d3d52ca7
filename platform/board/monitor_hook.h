// The monitor's way into the program thread: a request that arrived waits until a safe point
// of the main line with interrupts on, which serves it through the routine the machine set.
#pragma once
#include <functional>
#include <utility>

namespace vpc {

class MonitorHook {
public:
    // A request waits to be served.
    void ready() { waiting_ = true; }
    bool waiting() const { return waiting_; }
    // Serves it (called by the scheduler only where the main line may be interrupted).
    void serve() {
        waiting_ = false;
        if (serve_) serve_();
    }
    void set_server(std::function<void()> f) { serve_ = std::move(f); }

private:
    bool waiting_ = false;
    std::function<void()> serve_;
};

} // namespace vpc
