// RegexpPattern: a flag byte, then a pattern and a subject separated by the
// first zero byte. Compiles, matches, and reads every group.
#include "fuzz/fuzz_common.h"
#include "support/regexp.h"

namespace {
class Collect : public PatternVariableVisitor {
  public:
    void visit(std::string_view name, std::string_view value) override {
        total += name.size() + value.size();
    }
    size_t total = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setUp();
    if (size < 1) return 0;
    const bool caseSensitive = (data[0] & 1) != 0;
    std::string_view rest = fuzz::asText(data + 1, size - 1);
    const std::string_view pattern = fuzz::takeUntil(rest, std::string_view("\0", 1));
    const std::string_view subject = rest;

    RegexpPattern compiled(pattern, caseSensitive);
    Collect collect;
    compiled.forEachVariable(collect);
    (void)compiled.variable(1);
    if (compiled.matches(subject)) {
        for (int n = 0; n <= 10; ++n) (void)compiled.variable(n);
        (void)compiled.variable("9x");
    }
    compiled.forEachVariable(collect);
    RegexpPattern copy(compiled);
    (void)copy.matches(pattern);

    // The raw engine searches instead of matching whole subjects.
    if (auto raw = Regexp::compile(pattern)) {
        if (raw->exec(subject)) {
            for (int n = 0; n < Regexp::kSlots; ++n) {
                const size_t start = raw->start(n), end = raw->end(n);
                if ((start == Regexp::npos) != (end == Regexp::npos)) __builtin_trap();
                if (start != Regexp::npos && (start > end || end > subject.size()))
                    __builtin_trap();
            }
        }
    }
    return 0;
}
