/*
 * Plays the page, the message queue, the DDE server and the file dialog from scripted data held in
 * memory. Page calls are logged before the item is looked up, so calls for missing items show in
 * the log as well. The queue and the clock belong together: dispatching a message or asking for
 * the time can move the same counter. Nothing here waits or sleeps.
 */
#include "platform/fakes.h"

#include <utility>

namespace platform {

FakePageWindow::FakePageWindow() {
    for (int item : item::all) texts_[item] = "";
}

bool FakePageWindow::hasItem(int item) {
    calls_.push_back("hasItem " + std::to_string(item));
    return texts_.count(item) > 0;
}

std::string FakePageWindow::getItemText(int item) {
    calls_.push_back("getItemText " + std::to_string(item));
    return text(item);
}

std::string FakePageWindow::text(int item) const {
    auto it = texts_.find(item);
    return it == texts_.end() ? std::string() : it->second;
}

void FakePageWindow::setItemText(int item, std::string_view text) {
    calls_.push_back("setItemText " + std::to_string(item) + " " + std::string(text));
    auto it = texts_.find(item);
    // A missing item is not created, so removeItem keeps its effect.
    if (it == texts_.end()) return;
    it->second = std::string(text);
    // The parameter does not hide the namespace, because lookup before :: ignores variables.
    if (item == item::StatusText) statusTexts_.emplace_back(text);
}

void FakePageWindow::enableItem(int item, bool enable) {
    calls_.push_back("enableItem " + std::to_string(item) + (enable ? " 1" : " 0"));
    if (!texts_.count(item)) return;
    if (enable)
        enabled_.insert(item);
    else
        enabled_.erase(item);
}

int FakePageWindow::messageBox(std::string_view text, std::optional<std::string_view> caption,
                               unsigned type) {
    Box box{std::string(text),
            caption ? std::optional<std::string>(std::string(*caption)) : std::nullopt, false};
    calls_.push_back("messageBox " + (box.caption ? *box.caption : std::string("-")) + "|" +
                     box.text);
    // Stored before the callback runs, so the callback finds this box in boxes(). It is handed the
    // local copy, which stays valid if a nested box makes the vector grow.
    boxes_.push_back(box);
    if (onMessageBox) onMessageBox(box);
    return IDOK;
}

int FakePageWindow::appMessageBox(std::string_view text, unsigned type) {
    Box box{std::string(text), std::nullopt, true};
    calls_.push_back("appMessageBox " + box.text);
    boxes_.push_back(box);
    if (onMessageBox) onMessageBox(box);
    return IDOK;
}

void FakePageWindow::invalidateItem(int item, bool erase) {
    calls_.push_back("invalidateItem " + std::to_string(item) + (erase ? " 1" : " 0"));
}

void FakePageWindow::updateItem(int item) {
    calls_.push_back("updateItem " + std::to_string(item));
}

bool FakeMessagePump::hasMessage() {
    return !queue_.empty();
}

void FakeMessagePump::dispatchOne() {
    if (queue_.empty()) return;
    // Taken off the queue before it runs, so an action may post or dispatch further messages
    // without meeting itself again.
    Posted next = std::move(queue_.front());
    queue_.pop_front();
    ++dispatched_;
    // The cost is added first: at 100 with a cost of 30, the action already sees 130.
    now_ += next.costMs;
    if (next.action) next.action();
}

uint32_t FakeMessagePump::tickCount() {
    ++tickCalls_;
    // The step shows from the next call on: starting at 0 with a step of 10, calls give 0, 10, 20.
    uint32_t answer = now_;
    now_ += tickStep_;
    return answer;
}

void FakeMessagePump::post(std::function<void()> action, uint32_t costMs) {
    queue_.push_back({std::move(action), costMs});
}

std::optional<std::string> FakeDdeClient::request(std::string_view service, std::string_view topic,
                                                  std::string_view item, unsigned format,
                                                  uint32_t timeoutMs) {
    requests.push_back(
        {std::string(service), std::string(topic), std::string(item), format, timeoutMs});
    return answer;
}

std::optional<std::string> FakeFileDialog::run(const FileDialogRequest& request) {
    requests.push_back(request);
    // An empty entry in the queue also gives none, which lets a script cancel one dialog and
    // answer the next.
    if (answers.empty()) return std::nullopt;
    auto next = std::move(answers.front());
    answers.pop_front();
    return next;
}

}  // namespace platform
