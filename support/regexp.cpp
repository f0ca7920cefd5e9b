// RegexpPattern: whole-string patterns over the raw engine.
#include "support/regexp.h"

#include <string>

#include "support/text.h"
#include "support/trace.h"

namespace {

void foldLower(std::string& text) {
    for (char& c : text) c = lowerAsciiChar(c);
}

}  // namespace

// Folding works on the anchored copy, so pattern_ keeps the caller's spelling for patternText()
// and the log. A failed compile leaves program_ null, which is the object's only mark of being
// invalid.
RegexpPattern::RegexpPattern(std::string_view pattern, bool caseSensitive)
    : pattern_(pattern), caseSensitive_(caseSensitive) {
    std::string text;
    text.reserve(pattern.size() + 2);
    text += '^';
    text += pattern;
    text += '$';
    if (!caseSensitive_) foldLower(text);
    program_ = Regexp::compile(text);
    if (!program_) {
        LogMsg("RegexpPattern: Regular expression '$s' does not compile.", pattern_.c_str());
    }
}

// Clones the engine instead of sharing it: the slots of the last match live inside Regexp, so a
// later matches() on one object must not move the other's groups.
RegexpPattern::RegexpPattern(const RegexpPattern& other)
    : pattern_(other.pattern_),
      program_(other.program_ ? std::make_unique<Regexp>(*other.program_) : nullptr),
      subject_(other.subject_),
      hasSubject_(other.hasSubject_),
      matched_(other.matched_),
      lastResult_(other.lastResult_),
      caseSensitive_(other.caseSensitive_) {}

RegexpPattern& RegexpPattern::operator=(const RegexpPattern& other) {
    if (this != &other) {
        // Copying first means that an exception while allocating leaves *this untouched; the move
        // that follows is noexcept.
        RegexpPattern copy(other);
        *this = std::move(copy);
    }
    return *this;
}

RegexpPattern::RegexpPattern(RegexpPattern&&) noexcept = default;
RegexpPattern& RegexpPattern::operator=(RegexpPattern&&) noexcept = default;
RegexpPattern::~RegexpPattern() = default;

bool RegexpPattern::isValid() const {
    return program_ != nullptr;
}

bool RegexpPattern::matches(std::string_view subject) {
    if (!program_) return false;
    matched_ = true;
    hasSubject_ = true;
    // The slots are only offsets, so the text is kept here for variable() to cut from after the
    // caller's view is gone.
    subject_.assign(subject);
    // Folding replaces char by char and keeps the length, so offsets found in the folded text also
    // fit the original.
    if (!caseSensitive_) foldLower(subject_);
    lastResult_ = program_->exec(subject_);
    // Groups are read from the buffer: give them back in the caller's case.
    if (!caseSensitive_) subject_.assign(subject);
    return lastResult_;
}

// "2x" reads as 2; "x" gives 0, which the overload below answers with an empty string.
std::string RegexpPattern::variable(std::string_view name) const {
    int number = 0;
    for (char c : name) {
        if (c < '0' || c > '9') break;
        number = number * 10 + (c - '0');
        if (number > 99) break;  // already out of range; avoid overflow
    }
    return variable(number);
}

// With "a(x*)bc" on "abc", group 1 has start 1 and end 1, so the result is "bc".
std::string RegexpPattern::variable(int number) const {
    if (!program_ || !matched_ || !hasSubject_ || number < 1 || number >= Regexp::kSlots)
        return std::string();
    std::size_t start = program_->start(number);
    std::size_t end = program_->end(number);
    if (start == Regexp::npos || end == Regexp::npos || start > subject_.size())
        return std::string();
    // An empty group stands for the rest of the subject from its position.
    if (start >= end) return subject_.substr(start);
    return subject_.substr(start, end - start);
}

void RegexpPattern::forEachVariable(PatternVariableVisitor& visitor) const {
    if (!program_) return;
    if (!matched_) {
        for (int i = 1; i <= program_->groupCount(); ++i) visitor.visit(std::to_string(i), "");
        return;
    }
    if (!lastResult_) return;
    for (int i = 1; i < Regexp::kSlots; ++i) {
        // With "(a)|(b)" on "b", group 1 is unset, so nothing is visited, though variable(2)
        // returns "b".
        if (program_->start(i) == Regexp::npos) break;
        visitor.visit(std::to_string(i), variable(i));
    }
}
