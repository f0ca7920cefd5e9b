// Recording stand-ins for the platform interfaces, for tests and for driving
// the control's logic without a user interface.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ddeclient.h"
#include "platform/filedialog.h"
#include "platform/messagepump.h"
#include "platform/pagewindow.h"

namespace platform {

// A page whose items are a table of texts. Every call is appended to calls()
// as one line, e.g. "setItemText 213 Starting to scan." or
// "messageBox Error|Please provide ..." ("messageBox -|text" without caption).
class FakePageWindow : public PageWindow {
  public:
    // A page with every item of the property page, all texts empty.
    FakePageWindow();

    bool hasItem(int item) override;
    std::string getItemText(int item) override;
    void setItemText(int item, std::string_view text) override;
    void enableItem(int item, bool enable) override;
    int messageBox(std::string_view text, std::optional<std::string_view> caption,
                   unsigned type) override;
    int appMessageBox(std::string_view text, unsigned type) override;
    void invalidateItem(int item, bool erase) override;
    void updateItem(int item) override;

    // Set-up, not recorded.
    void setText(int item, std::string_view text) { texts_[item] = std::string(text); }
    void removeItem(int item) { texts_.erase(item); }
    std::string text(int item) const;
    bool isEnabled(int item) const { return enabled_.count(item) > 0; }

    struct Box {
        std::string text;
        std::optional<std::string> caption;  // none: the default caption
        bool applicationModal = false;
    };
    const std::vector<Box>& boxes() const { return boxes_; }
    const std::vector<std::string>& calls() const { return calls_; }
    // Every text item 213 was given, in order.
    const std::vector<std::string>& statusTexts() const { return statusTexts_; }
    // Runs inside each message box call (e.g. to press a button meanwhile).
    std::function<void(const Box&)> onMessageBox;

  private:
    std::map<int, std::string> texts_;
    std::set<int> enabled_;
    std::vector<Box> boxes_;
    std::vector<std::string> calls_;
    std::vector<std::string> statusTexts_;
};

// A queue of scripted messages and a clock that only moves when told. Each
// message is an action and the milliseconds its handling takes.
class FakeMessagePump : public MessagePump {
  public:
    bool hasMessage() override;
    void dispatchOne() override;
    uint32_t tickCount() override;

    void post(std::function<void()> action, uint32_t costMs = 0);
    void advance(uint32_t ms) { now_ += ms; }
    size_t pending() const { return queue_.size(); }
    int dispatched() const { return dispatched_; }
    int tickCalls() const { return tickCalls_; }
    // Milliseconds each tickCount call adds after answering (default 0).
    void setTickStep(uint32_t ms) { tickStep_ = ms; }

  private:
    struct Posted {
        std::function<void()> action;
        uint32_t costMs;
    };
    std::deque<Posted> queue_;
    uint32_t now_ = 0;
    uint32_t tickStep_ = 0;
    int dispatched_ = 0;
    int tickCalls_ = 0;
};

// Answers every request with one scripted answer and records the requests.
class FakeDdeClient : public DdeClient {
  public:
    std::optional<std::string> request(std::string_view service, std::string_view topic,
                                       std::string_view item, unsigned format,
                                       uint32_t timeoutMs) override;

    struct Request {
        std::string service, topic, item;
        unsigned format;
        uint32_t timeoutMs;
    };
    std::optional<std::string> answer;
    std::vector<Request> requests;
};

// Answers with scripted results in order (none once they run out) and records
// the requests.
class FakeFileDialog : public FileDialog {
  public:
    std::optional<std::string> run(const FileDialogRequest& request) override;

    std::deque<std::optional<std::string>> answers;
    std::vector<FileDialogRequest> requests;
};

}  // namespace platform
