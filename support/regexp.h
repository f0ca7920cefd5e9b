// Regular expressions: a small backtracking engine (Regexp) and the
// whole-string pattern class built on it (RegexpPattern).
//
// Syntax: branches separated by "|"; pieces are atoms optionally followed by
// "*", "+" or "?"; atoms are "(...)", ".", "^", "$", "[...]", "\c" or a
// plain character. Groups are numbered 1 to 9 by their opening parenthesis.
// Matching is leftmost, alternatives left to right, quantifiers greedy.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Reports an engine error on standard error as "regerror: <text>\n".
void regerror(const char* text);

struct RegProgram;

// The raw engine: one compiled expression and the positions of its last match.
// Not anchored by itself: exec searches the whole subject, like regexec.
class Regexp {
  public:
    static constexpr int kSlots = 10;  // 0 = whole match, 1..9 = groups
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Compiles pattern. On failure reports through regerror() and returns null.
    static std::unique_ptr<Regexp> compile(std::string_view pattern);

    Regexp(const Regexp& other);
    Regexp& operator=(const Regexp& other);
    ~Regexp();

    // Searches subject for the first (leftmost) match. On success the slots
    // hold offsets into subject; on failure every slot is npos. A match that
    // exceeds the engine's work or depth bounds fails and is reported
    // through regerror().
    bool exec(std::string_view subject);

    // Offsets of slot n (0..9) from the last exec; npos when the group took
    // no part in the match (or n is out of range).
    std::size_t start(int n) const;
    std::size_t end(int n) const;
    // Number of groups in the expression (0..9).
    int groupCount() const;

  private:
    struct Key {
        explicit Key() = default;
    };

  public:
    // Only compile() can make the key.
    Regexp(Key, std::unique_ptr<RegProgram> program);

  private:
    std::unique_ptr<RegProgram> program_;
    std::size_t startp_[kSlots];
    std::size_t endp_[kSlots];
};

// Receives the groups of a pattern, names written as decimal digits.
class PatternVariableVisitor {
  public:
    virtual ~PatternVariableVisitor() = default;
    virtual void visit(std::string_view name, std::string_view value) = 0;
};

class Pattern {
  public:
    virtual ~Pattern() = default;
    virtual bool isValid() const = 0;
    virtual bool matches(std::string_view subject) = 0;
    virtual std::string variable(std::string_view name) const = 0;
    virtual void forEachVariable(PatternVariableVisitor& visitor) const = 0;
};

// A pattern that must match the whole subject: compiled as "^" + pattern + "$"
// (so in "a|b" the anchors bind to the first and last branch only).
// With caseSensitive false, pattern and subject are folded to lower case
// (ASCII letters) for matching, but group texts keep the caller's case.
// A pattern that does not compile is logged and leaves the object invalid.
class RegexpPattern : public Pattern {
  public:
    explicit RegexpPattern(std::string_view pattern, bool caseSensitive = true);
    RegexpPattern(const RegexpPattern& other);
    RegexpPattern& operator=(const RegexpPattern& other);
    RegexpPattern(RegexpPattern&&) noexcept;
    RegexpPattern& operator=(RegexpPattern&&) noexcept;
    ~RegexpPattern() override;

    bool isValid() const override;
    // Tests the whole subject; false at once when the pattern is invalid.
    // Replaces the groups of the previous call; a failed match empties them.
    bool matches(std::string_view subject) override;
    // Text of group "1".."9" (read from the name's leading digits; no digits
    // reads as 0). Empty when invalid, before the first match, after a failed
    // match, for numbers outside 1..9 or for a group that took no part.
    // A group that matched the empty string yields the rest of the subject
    // from its position.
    std::string variable(std::string_view name) const override;
    std::string variable(int number) const;
    // After a successful match: (1, text), (2, text), ... up to the first
    // group that took no part. Before any match: each group of the pattern
    // with an empty value. After a failed match: nothing.
    void forEachVariable(PatternVariableVisitor& visitor) const override;

    // The pattern text as the caller gave it.
    const std::string& patternText() const { return pattern_; }
    bool isCaseSensitive() const { return caseSensitive_; }

  private:
    std::string pattern_;
    std::unique_ptr<Regexp> program_;
    std::string subject_;
    bool hasSubject_ = false;
    bool matched_ = false;     // matches() has been called on a valid pattern
    bool lastResult_ = false;  // outcome of the last matches()
    bool caseSensitive_;
};
