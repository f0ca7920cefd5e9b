// The page's message queue, drained by the crawl's progress report so that the
// page stays responsive (and "Stop Scanning" can get through) during a crawl.
#pragma once

#include <cstdint>

namespace platform {

class MessagePump {
  public:
    virtual ~MessagePump() = default;
    // True when a message for the page is waiting. Never blocks.
    virtual bool hasMessage() = 0;
    // Takes the next waiting message and handles it before returning; does
    // nothing when none waits. Handlers may call back into the page.
    virtual void dispatchOne() = 0;
    // Milliseconds from an arbitrary start; wraps like a 32-bit tick count.
    virtual uint32_t tickCount() = 0;
};

}  // namespace platform
