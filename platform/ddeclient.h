// A client-side request to another program (the host editor) for one item of
// data, as the control asks for the path of the document being edited.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The text clipboard format.
inline constexpr unsigned CF_TEXT = 1;

class DdeClient {
  public:
    virtual ~DdeClient() = default;
    // The data the server answered with, as bytes (a text answer may carry
    // its terminating NUL); none when there is no server, no conversation,
    // no answer within timeoutMs, or no data.
    virtual std::optional<std::string> request(std::string_view service, std::string_view topic,
                                               std::string_view item, unsigned format,
                                               uint32_t timeoutMs) = 0;
};

}  // namespace platform
