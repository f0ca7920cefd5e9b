// The backtracking engine behind Regexp: a recursive-descent compiler into a
// small instruction program, and a matcher that keeps its choice points on an
// explicit stack, so neither pattern nor subject can overflow the C++ stack.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/regexp.h"

// Compiles a pattern into instructions and runs them over a subject to find the leftmost match and
// its groups. Regexp::compile parses into a tree, joins literals in it, emits code and then
// derives shortcuts from the finished result. Regexp::exec uses those shortcuts to reject subjects
// or pick starting positions, runs the matcher from candidates in rising order, and copies the
// captures out on success. One work counter spans all attempts of a call, and the backtracking
// stack is shared per thread. Failures are printed to stderr and reach the caller as a null
// pointer or false.
void regerror(const char* text) {
    std::fprintf(stderr, "regerror: %s\n", text);
}

namespace {

// Bounds of one exec call. The work budget grows with the subject so that
// linear scans of large pages pass while runaway backtracking stops early.
constexpr std::uint64_t kBaseWork = 1'000'000;
// A subject of 100,000 bytes gets 1,000,000 + 3,200,000 = 4,200,000 units, shared by all its
// starting positions.
constexpr std::uint64_t kWorkPerByte = 32;
constexpr std::size_t kMaxStack = 1u << 21;    // choice points and capture undo records
constexpr std::size_t kKeepStack = 1u << 14;   // capacity kept between calls
constexpr std::size_t kMaxProgram = 1u << 16;  // instructions or literal bytes
// Marks a capture that was not set. exec refuses subjects of this length or more, so no real
// position can equal it.
constexpr std::uint32_t kNone = 0xffffffffu;
// One above the largest byte value, so it cannot be confused with a hinted character.
constexpr std::int32_t kHintEnd = 256;  // the repetition must reach the end of the subject

enum Op : std::uint8_t { kMatch, kBol, kEol, kChar, kStr, kAny, kSet, kSplit, kJmp, kSave, kRep };
// Operand kinds of a simple repetition.
enum RepKind : std::uint8_t { kRepAny, kRepChar, kRepSet };

// Jump targets are absolute indexes into the code vector, and sets and literals are referred to by
// index or offset, so a program can be copied without fixing anything up.
struct Inst {
    Op op = kMatch;
    std::uint8_t c = 0;        // kChar, kRep with kRepChar
    std::uint8_t repKind = 0;  // kRep
    std::uint8_t repMin = 0;   // kRep: 0 or 1
    std::int32_t x = 0;        // target, slot, set index, literal offset
    std::int32_t y = 0;        // second target, literal length; kRep: 1 when at most one
    std::int32_t hint = -1;    // kRep: character that must follow, kHintEnd, or -1
};

using CharSet = std::array<std::uint64_t, 4>;

// The 256 bits lie in four words: for 'a', which is 97, the test reads word 1, bit 33.
inline bool inSet(const CharSet& set, unsigned char ch) {
    return (set[ch >> 6] >> (ch & 63)) & 1;
}

// Parse tree; each node is one of the syntax's constructs.
struct Node {
    enum Kind { Empty, Bol, Eol, Any, Set, Char, Str, Group, Alt, Cat, Repeat } kind = Empty;
    std::string text;  // Str; Char uses text[0]
    // In a Repeat node this is 1 when the operand is a single character and 0 otherwise, which
    // selects the code emitRepeat produces.
    int index = 0;     // Set: set index; Group: group number
    char quant = 0;    // Repeat: '*', '+' or '?'
    std::vector<Node> kids;
};

// Flags of the classic compiler: the construct never matches the empty
// string; it is a single character; it starts with a * or ?.
constexpr int kHasWidth = 1;
constexpr int kSimple = 2;
constexpr int kSpStart = 4;

bool isMult(char c) {
    return c == '*' || c == '+' || c == '?';
}
bool isMeta(char c) {
    // strchr also finds the terminating zero of its string, so the second test is what keeps a NUL
    // byte in a pattern an ordinary literal.
    return std::strchr("^$.[()|?*+\\", c) != nullptr && c != '\0';
}

}  // namespace

struct RegProgram {
    std::vector<Inst> code;
    std::string pool;  // literal bytes of kStr
    std::vector<CharSet> sets;
    int groups = 0;
    bool anchored = false;  // single branch that starts with ^
    int firstChar = -1;     // single branch that starts with this literal
    std::string must;       // literal every match contains
};

namespace {

class Compiler {
  public:
    Compiler(std::string_view pattern, RegProgram& prog) : pat_(pattern), prog_(prog) {}

    // The order matters: literals are merged before code and facts are taken from the tree, and
    // hints need jump targets that are already patched. The size test stands before setHints
    // because emit may have stopped halfway through an oversized tree.
    bool run() {
        Node root;
        int flags = 0;
        if (!parseReg(false, root, flags)) return false;
        mergeLiterals(root);
        emit(root);
        Inst end;
        end.op = kMatch;
        prog_.code.push_back(end);
        if (prog_.code.size() > kMaxProgram || prog_.pool.size() > kMaxProgram ||
            prog_.sets.size() > kMaxProgram / 32) {
            return fail("regexp too big");
        }
        setHints();
        // Numbering starts at 1, with 0 kept for the whole match, so the next free number is one
        // more than the count of groups.
        prog_.groups = npar_ - 1;
        analyse(root);
        return true;
    }
    const char* error() const { return error_; }

  private:
    bool fail(const char* text) {
        if (!error_) error_ = text;
        return false;
    }
    bool atEnd() const { return pos_ >= pat_.size(); }
    // The zero returned at the end looks the same as a NUL byte in the pattern, so callers pair
    // this with atEnd().
    char peek() const { return atEnd() ? '\0' : pat_[pos_]; }

    // Parses branches separated by '|'. With paren set, the opening parenthesis is already
    // consumed and the closing one is consumed here. The result has width only if each branch has:
    // (a|b*) may match nothing, so it loses the flag.
    bool parseReg(bool paren, Node& out, int& flags) {
        flags = kHasWidth;
        Node alt;
        alt.kind = Node::Alt;
        int parno = 0;
        if (paren) {
            // Nesting goes through this test too, so it also bounds how deep the parser can
            // recurse. The number is taken before the contents are parsed, so in ((a)b) the outer
            // group is 1 and the inner one 2.
            if (npar_ >= Regexp::kSlots) return fail("too many ()");
            parno = npar_++;
        }
        for (;;) {
            Node branch;
            int bflags = 0;
            if (!parseBranch(branch, bflags)) return false;
            if (!(bflags & kHasWidth)) flags &= ~kHasWidth;
            flags |= bflags & kSpStart;
            alt.kids.push_back(std::move(branch));
            if (peek() != '|' || atEnd()) break;
            ++pos_;
        }
        if (paren) {
            if (atEnd() || pat_[pos_++] != ')') return fail("unmatched ()");
            out.kind = Node::Group;
            out.index = parno;
            out.kids.push_back(std::move(alt));
        } else {
            if (!atEnd()) return fail(pat_[pos_] == ')' ? "unmatched ()" : "junk on end");
            out = std::move(alt);
        }
        return true;
    }

    // An empty branch is legal and gives a sequence without children, so a| can match the empty
    // string. One piece with width is enough to give the whole branch width.
    bool parseBranch(Node& out, int& flags) {
        flags = 0;
        out.kind = Node::Cat;
        while (!atEnd() && pat_[pos_] != '|' && pat_[pos_] != ')') {
            Node piece;
            int pflags = 0;
            if (!parsePiece(piece, pflags)) return false;
            flags |= pflags & kHasWidth;
            if (out.kids.empty()) flags |= pflags & kSpStart;
            out.kids.push_back(std::move(piece));
        }
        return true;
    }

    bool parsePiece(Node& out, int& flags) {
        Node atom;
        int aflags = 0;
        if (!parseAtom(atom, aflags)) return false;
        if (atEnd() || !isMult(pat_[pos_])) {
            flags = aflags;
            out = std::move(atom);
            return true;
        }
        char op = pat_[pos_];
        // An operand that can match nothing would let the emitted loop go round without advancing.
        // (a*)* is therefore refused, while (a*)? passes because it runs at most once.
        if (!(aflags & kHasWidth) && op != '?') return fail("*+ operand could be empty");
        flags = op != '+' ? kSpStart : kHasWidth;
        hasRepeat_ = true;
        out.kind = Node::Repeat;
        out.quant = op;
        out.index = (aflags & kSimple) ? 1 : 0;
        out.kids.push_back(std::move(atom));
        ++pos_;
        if (!atEnd() && isMult(pat_[pos_])) return fail("nested *?+");
        return true;
    }

    // Needs at least one character left, which the loop in parseBranch ensures. On success pos_
    // stands just after the atom, where parsePiece looks for a quantifier.
    bool parseAtom(Node& out, int& flags) {
        flags = 0;
        char c = pat_[pos_++];
        switch (c) {
            case '^':
                out.kind = Node::Bol;
                return true;
            case '$':
                out.kind = Node::Eol;
                return true;
            case '.':
                out.kind = Node::Any;
                flags = kHasWidth | kSimple;
                return true;
            case '[':
                if (!parseBracket(out)) return false;
                flags = kHasWidth | kSimple;
                return true;
            case '(': {
                int gflags = 0;
                if (!parseReg(true, out, gflags)) return false;
                flags = gflags & (kHasWidth | kSpStart);
                return true;
            }
            case '|':
            case ')':
                return fail("internal urp");  // the branch loop stops before these
            case '?':
            case '+':
            case '*':
                return fail("?+* follows nothing");
            // The next character is taken literally whatever it is, so \. matches a dot and \d
            // matches the letter d.
            case '\\':
                if (atEnd()) return fail("trailing \\");
                out.kind = Node::Char;
                out.text.assign(1, pat_[pos_++]);
                flags = kHasWidth | kSimple;
                return true;
            default: {
                --pos_;
                // In abc* the run abc is cut back to ab, and the next call then reads c alone,
                // which leaves it a single character for the star to apply to.
                std::size_t len = 0;
                while (pos_ + len < pat_.size() && !isMeta(pat_[pos_ + len])) ++len;
                if (len == 0) return fail("internal disaster");
                // A quantifier after a run applies to its last character only.
                if (len > 1 && pos_ + len < pat_.size() && isMult(pat_[pos_ + len])) --len;
                flags = kHasWidth;
                if (len == 1) flags |= kSimple;
                out.kind = len == 1 ? Node::Char : Node::Str;
                out.text.assign(pat_.substr(pos_, len));
                pos_ += len;
                return true;
            }
        }
    }

    // Entered just after the opening bracket. A backslash has no special meaning in here and
    // becomes a member like other characters.
    bool parseBracket(Node& out) {
        CharSet set{};
        auto add = [&set](unsigned ch) { set[ch >> 6] |= std::uint64_t{1} << (ch & 63); };
        bool negate = false;
        if (peek() == '^' && !atEnd()) {
            negate = true;
            ++pos_;
        }
        // A ']' or '-' in first place is a member, so []a] holds ']' and 'a'. This also means that
        // a '-' met in the loop below has a character before it to serve as the start of a range.
        if (!atEnd() && (pat_[pos_] == ']' || pat_[pos_] == '-')) add((unsigned char)pat_[pos_++]);
        while (!atEnd() && pat_[pos_] != ']') {
            if (pat_[pos_] == '-') {
                ++pos_;
                if (atEnd() || pat_[pos_] == ']') {
                    add('-');
                } else {
                    // The first end of the range was already added as a member.
                    unsigned from = (unsigned char)pat_[pos_ - 2] + 1;
                    unsigned to = (unsigned char)pat_[pos_];
                    // For [a-c], from is 'b' and to is 'c'. The + 1 lets [a-a] through, where from
                    // is already one past to and nothing more is added; [b-a] gives 99 > 98 and
                    // fails.
                    if (from > to + 1) return fail("invalid [] range");
                    for (; from <= to; ++from) add(from);
                    ++pos_;
                }
            } else {
                add((unsigned char)pat_[pos_++]);
            }
        }
        if (atEnd()) return fail("unmatched []");
        ++pos_;
        if (negate) {
            // All 256 bits are flipped, so a negated set also matches newlines and bytes outside
            // ASCII.
            for (auto& word : set) word = ~word;
        }
        out.kind = Node::Set;
        out.index = static_cast<int>(prog_.sets.size());
        prog_.sets.push_back(set);
        return true;
    }

    // Adjacent literals of a sequence become one run: faster to match and a
    // longer required literal.
    static void mergeLiterals(Node& node) {
        for (auto& kid : node.kids) mergeLiterals(kid);
        if (node.kind != Node::Cat) return;
        std::vector<Node> merged;
        for (auto& kid : node.kids) {
            bool literal = kid.kind == Node::Char || kid.kind == Node::Str;
            // The pattern ab\.c parses as ab, an escaped dot and c, and leaves here as the single
            // literal ab.c. A repeated character sits inside its own Repeat node and so breaks the
            // run.
            if (literal && !merged.empty() &&
                (merged.back().kind == Node::Char || merged.back().kind == Node::Str)) {
                merged.back().kind = Node::Str;
                merged.back().text += kid.text;
            } else {
                merged.push_back(std::move(kid));
            }
        }
        node.kids = std::move(merged);
    }

    int here() const { return static_cast<int>(prog_.code.size()); }
    // Gives back an index, not a reference, because a later push_back may move the vector; callers
    // use the index to patch targets once they are known.
    int add(Op op, std::int32_t x = 0, std::int32_t y = 0) {
        Inst in;
        in.op = op;
        in.x = x;
        in.y = y;
        prog_.code.push_back(in);
        return here() - 1;
    }

    void emit(const Node& node) {
        // Stop generating once the program is too large; run() reports it.
        if (prog_.code.size() > kMaxProgram || prog_.pool.size() > kMaxProgram) return;
        switch (node.kind) {
            case Node::Empty:
                break;
            case Node::Bol:
                add(kBol);
                break;
            case Node::Eol:
                add(kEol);
                break;
            case Node::Any:
                add(kAny);
                break;
            case Node::Set:
                add(kSet, node.index);
                break;
            case Node::Char:
                prog_.code[add(kChar)].c = static_cast<std::uint8_t>(node.text[0]);
                break;
            case Node::Str:
                add(kStr, static_cast<std::int32_t>(prog_.pool.size()),
                    static_cast<std::int32_t>(node.text.size()));
                prog_.pool += node.text;
                break;
            case Node::Group:
                // Group n stores its start in capture slot 2n and its end in 2n + 1.
                add(kSave, 2 * node.index);
                emit(node.kids[0]);
                add(kSave, 2 * node.index + 1);
                break;
            case Node::Cat:
                for (const auto& kid : node.kids) emit(kid);
                break;
            case Node::Alt: {
                std::vector<int> jumps;
                for (std::size_t i = 0; i < node.kids.size(); ++i) {
                    if (i + 1 < node.kids.size()) {
                        // For a|b the code is 0: split 1, 3; 1: a; 2: jmp 4; 3: b. The first
                        // target is tried first, so earlier branches win even when a later one
                        // would match more text.
                        int split = add(kSplit, here() + 1);
                        emit(node.kids[i]);
                        jumps.push_back(add(kJmp));
                        prog_.code[split].y = here();
                    } else {
                        emit(node.kids[i]);
                    }
                }
                for (int j : jumps) prog_.code[j].x = here();
                break;
            }
            case Node::Repeat:
                emitRepeat(node);
                break;
        }
    }

    void emitRepeat(const Node& node) {
        const Node& atom = node.kids[0];
        if (node.index) {  // single-character operand: one greedy loop instruction
            int at = add(kRep);
            // The reference stays valid because nothing is appended to the code before this branch
            // returns.
            Inst& in = prog_.code[at];
            in.repMin = node.quant == '+' ? 1 : 0;
            in.y = node.quant == '?' ? 1 : 0;
            if (atom.kind == Node::Any) {
                in.repKind = kRepAny;
            } else if (atom.kind == Node::Set) {
                in.repKind = kRepSet;
                in.x = atom.index;
            } else {
                in.repKind = kRepChar;
                in.c = static_cast<std::uint8_t>(atom.text[0]);
            }
            return;
        }
        // The body is the split's first target in the loops, which makes them greedy: leaving the
        // loop is tried only after another round has failed. For the plus form, here() is still
        // the index of the split itself, so adding 1 gives the instruction after it.
        if (node.quant == '*') {  // L1: split L2, L3; L2: atom; jmp L1; L3:
            int split = add(kSplit, here() + 1);
            emit(atom);
            add(kJmp, split);
            prog_.code[split].y = here();
        } else if (node.quant == '+') {  // L1: atom; split L1, L2; L2:
            int start = here();
            emit(atom);
            add(kSplit, start, here() + 1);
        } else {  // split L2, L3; L2: atom; L3:
            int split = add(kSplit, here() + 1);
            emit(atom);
            prog_.code[split].y = here();
        }
    }

    // A repetition followed by a literal only stops where that literal begins.
    void setHints() {
        auto& code = prog_.code;
        for (std::size_t i = 0; i < code.size(); ++i) {
            if (code[i].op != kRep) continue;
            std::size_t j = i + 1;
            // Saves and jumps consume nothing, so they are followed to the instruction that really
            // comes next: in (b*)c the hint is 'c' although a save lies between. If that
            // instruction is a set, a split or another repetition, the hint stays -1. The guard
            // bounds the walk.
            for (int guard = 0; guard < 64 && j < code.size(); ++guard) {
                if (code[j].op == kSave) {
                    ++j;
                } else if (code[j].op == kJmp) {
                    j = static_cast<std::size_t>(code[j].x);
                } else {
                    break;
                }
            }
            if (j >= code.size()) continue;
            if (code[j].op == kEol) code[i].hint = kHintEnd;
            if (code[j].op == kChar) code[i].hint = code[j].c;
            if (code[j].op == kStr) code[i].hint = (unsigned char)prog_.pool[code[j].x];
        }
    }

    // Start-up facts that let exec skip hopeless positions or subjects.
    void analyse(const Node& root) {
        // With several branches, a fact about one says nothing about the others, so the defaults
        // stay and exec tries each position.
        if (root.kids.size() != 1) return;
        const Node& branch = root.kids[0];
        if (!branch.kids.empty()) {
            const Node& first = branch.kids[0];
            if (first.kind == Node::Bol) prog_.anchored = true;
            if (first.kind == Node::Char || first.kind == Node::Str)
                prog_.firstChar = (unsigned char)first.text[0];
        }
        // Patterns without a repetition leave must empty, and exec then skips the search for it.
        if (hasRepeat_) longestLiteral(branch);
    }
    void longestLiteral(const Node& cat) {
        for (const auto& kid : cat.kids) {
            // Ties go to the later literal, so ab.*cd requires cd. Literals inside Repeat nodes
            // and inside groups with several branches are passed over, since a match need not
            // contain them or this walk does not look there.
            if ((kid.kind == Node::Char || kid.kind == Node::Str) &&
                kid.text.size() >= prog_.must.size()) {
                prog_.must = kid.text;
            } else if (kid.kind == Node::Group && kid.kids[0].kids.size() == 1) {
                longestLiteral(kid.kids[0].kids[0]);  // a mandatory one-branch group
            }
        }
    }

    std::string_view pat_;
    std::size_t pos_ = 0;
    RegProgram& prog_;
    int npar_ = 1;
    bool hasRepeat_ = false;
    const char* error_ = nullptr;
};

// Matcher state lives here between calls, one per thread, so that matching
// allocates nothing once the stack has grown to its working size.
enum FrameKind : std::uint32_t { kChoice, kRestore, kRepChoice };
// One record on the backtracking stack: an alternative to resume, a capture to put back, or a
// whole range of ends for a repetition, which saves pushing a record for each character.
struct Frame {
    std::uint32_t kind;
    std::uint32_t pc;  // kChoice/kRepChoice: resume point; kRestore: slot
    std::uint32_t a;   // kChoice: position; kRestore: old value; kRepChoice: lowest end
    std::uint32_t b;   // kRepChoice: next end to try
};
// Each attempt clears this stack, so only one Matcher per thread may be matching at a time.
std::vector<Frame>& frameStack() {
    thread_local std::vector<Frame> stack;
    return stack;
}

// Abort means a limit was hit; unlike NoMatch, it makes exec give up instead of moving on to the
// next position.
enum class TryResult { Match, NoMatch, Abort };

class Matcher {
  public:
    Matcher(const RegProgram& prog, std::string_view subject, std::uint64_t budget)
        : prog_(prog),
          s_(reinterpret_cast<const unsigned char*>(subject.data())),
          n_(static_cast<std::uint32_t>(subject.size())),
          budget_(budget),
          stack_(frameStack()) {}

    // Runs the program from one starting position. Instructions that fail jump to the label below,
    // which unwinds the stack to the latest alternative and resumes there; an empty stack means no
    // match from this start. caps must have room for two entries per slot.
    TryResult tryAt(std::uint32_t start, std::uint32_t* caps) {
        // A failed attempt can leave captures behind, because saves made with an empty stack are
        // not undone, so each attempt starts from a full reset.
        for (int i = 0; i < 2 * Regexp::kSlots; ++i) caps[i] = kNone;
        stack_.clear();
        const Inst* code = prog_.code.data();
        std::uint32_t pc = 0;
        std::uint32_t pos = start;
        for (;;) {
            if (++work_ > budget_) return abort("match too complex (work limit reached)");
            const Inst& in = code[pc];
            switch (in.op) {
                case kMatch:
                    // Group numbers start at 1, so no save instruction touches slots 0 and 1; the
                    // whole match is recorded only here.
                    caps[0] = start;
                    caps[1] = pos;
                    return TryResult::Match;
                case kBol:
                    // Only the very start of the subject counts, not the position after a newline;
                    // kEol likewise accepts only the very end.
                    if (pos != 0) goto fail;
                    ++pc;
                    continue;
                case kEol:
                    if (pos != n_) goto fail;
                    ++pc;
                    continue;
                case kChar:
                    if (pos >= n_ || s_[pos] != in.c) goto fail;
                    ++pos;
                    ++pc;
                    continue;
                case kStr: {
                    auto len = static_cast<std::uint32_t>(in.y);
                    // pos never exceeds n_, so the subtraction cannot wrap, and the length test
                    // keeps memcmp inside the subject.
                    if (n_ - pos < len || std::memcmp(s_ + pos, prog_.pool.data() + in.x, len) != 0)
                        goto fail;
                    // Long comparisons cost extra, one unit for each 16 bytes, so the budget
                    // follows the real effort and not just the instruction count.
                    work_ += len >> 4;
                    pos += len;
                    ++pc;
                    continue;
                }
                case kAny:
                    if (pos >= n_) goto fail;
                    ++pos;
                    ++pc;
                    continue;
                case kSet:
                    if (pos >= n_ || !inSet(prog_.sets[in.x], s_[pos])) goto fail;
                    ++pos;
                    ++pc;
                    continue;
                case kSplit:
                    if (!push({kChoice, static_cast<std::uint32_t>(in.y), pos, 0}))
                        return TryResult::Abort;
                    pc = static_cast<std::uint32_t>(in.x);
                    continue;
                case kJmp:
                    pc = static_cast<std::uint32_t>(in.x);
                    continue;
                // The undo record lets a failure after this save bring back the value from before
                // it, such as a group's position from the previous round of a loop.
                case kSave:
                    // With nothing to backtrack to, the old value is never needed.
                    if (!stack_.empty() &&
                        !push({kRestore, static_cast<std::uint32_t>(in.x), caps[in.x], 0}))
                        return TryResult::Abort;
                    caps[in.x] = pos;
                    ++pc;
                    continue;
                case kRep: {
                    std::uint32_t count = repeat(in, pos);
                    if (count < in.repMin) goto fail;
                    // If the longest run does not reach the end, no shorter one can. If it does,
                    // it is the only length that lets the following $ succeed, so it is taken
                    // without a choice point.
                    if (in.hint == kHintEnd && pos + count != n_) goto fail;
                    if (count == in.repMin || in.hint == kHintEnd) {
                        pos += count;
                        ++pc;
                        continue;
                    }
                    // For a* on aaaa at position 0 this one record covers the ends 4 down to 0. It
                    // holds the instruction after the repetition as the place to resume.
                    if (!push({kRepChoice, pc + 1, pos + in.repMin, pos + count}))
                        return TryResult::Abort;
                    goto fail;  // the back-off step below picks the longest usable end
                }
            }
        fail:
            for (;;) {
                if (stack_.empty()) return TryResult::NoMatch;
                Frame& f = stack_.back();
                if (f.kind == kRestore) {
                    // Restoring is not a place to resume, so unwinding goes on until a choice
                    // turns up.
                    caps[f.pc] = f.a;
                    stack_.pop_back();
                    continue;
                }
                if (f.kind == kChoice) {
                    pc = f.pc;
                    pos = f.a;
                    stack_.pop_back();
                    break;
                }
                // kRepChoice: try the ends from b down to a.
                std::int32_t hint = code[f.pc - 1].hint;
                std::uint32_t cur = f.b;
                if (hint >= 0) {
                    // The hinted character cannot begin at the end of the subject, so the search
                    // starts one byte earlier. The inner test drops the record when that would
                    // fall below the lowest end, and checks n_ first so that n_ - 1 cannot wrap.
                    if (cur >= n_) {
                        if (n_ == 0 || n_ - 1 < f.a) {
                            stack_.pop_back();
                            continue;
                        }
                        cur = n_ - 1;
                    }
                    // Finds the last place where the following literal can begin. For .*x on xaxb
                    // the range is 0 to 4: cur drops to 3, the scan hits the x at 2, and matching
                    // resumes there with ends 0 and 1 left for later. kHintEnd does not get here,
                    // since such repetitions are settled without a record.
                    const void* hit = memrchr(s_ + f.a, hint, cur - f.a + 1);
                    work_ += (cur - f.a) >> 4;
                    if (!hit) {
                        stack_.pop_back();
                        continue;
                    }
                    cur = static_cast<std::uint32_t>(static_cast<const unsigned char*>(hit) - s_);
                }
                pc = f.pc;
                pos = cur;
                // The lowest end is the last one to try. Removing the record here also keeps cur -
                // 1 from wrapping when the range begins at 0.
                if (cur == f.a) {
                    stack_.pop_back();
                } else {
                    f.b = cur - 1;
                }
                break;
            }
        }
    }

    // Gives memory back only after an unusually deep match; smaller stacks keep their capacity for
    // the next call on this thread.
    void release() {
        if (stack_.capacity() > kKeepStack) {
            stack_.clear();
            stack_.shrink_to_fit();
        }
    }

  private:
    TryResult abort(const char* text) {
        regerror(text);
        return TryResult::Abort;
    }
    // On false the limit has already been reported, so callers just return Abort.
    bool push(const Frame& f) {
        if (stack_.size() >= kMaxStack) {
            abort("match too deep (backtracking limit reached)");
            return false;
        }
        stack_.push_back(f);
        return true;
    }

    // Counts how many characters the operand can take from pos, at most one for '?'. A dot takes
    // all that is left without looking at the bytes, newlines included. The work charge is one
    // unit for each four characters.
    std::uint32_t repeat(const Inst& in, std::uint32_t pos) {
        std::uint32_t avail = n_ - pos;
        std::uint32_t max = in.y ? std::min<std::uint32_t>(avail, 1) : avail;
        std::uint32_t count = 0;
        switch (in.repKind) {
            case kRepAny:
                count = max;
                break;
            case kRepChar:
                while (count < max && s_[pos + count] == in.c) ++count;
                break;
            case kRepSet: {
                const CharSet& set = prog_.sets[in.x];
                while (count < max && inSet(set, s_[pos + count])) ++count;
                break;
            }
        }
        work_ += count >> 2;
        return count;
    }

    const RegProgram& prog_;
    const unsigned char* s_;
    std::uint32_t n_;
    std::uint64_t budget_;
    // Not reset between attempts, so the budget covers all starting positions of one exec call
    // together.
    std::uint64_t work_ = 0;
    std::vector<Frame>& stack_;
};

}  // namespace

// Until the first successful exec, start() and end() answer npos for each slot.
Regexp::Regexp(Key, std::unique_ptr<RegProgram> program) : program_(std::move(program)) {
    std::fill(std::begin(startp_), std::end(startp_), npos);
    std::fill(std::begin(endp_), std::end(endp_), npos);
}

// Copies the program itself as well as the last match's positions, so the two objects share
// nothing and can run independently.
Regexp::Regexp(const Regexp& other) : program_(std::make_unique<RegProgram>(*other.program_)) {
    std::copy(std::begin(other.startp_), std::end(other.startp_), startp_);
    std::copy(std::begin(other.endp_), std::end(other.endp_), endp_);
}

Regexp& Regexp::operator=(const Regexp& other) {
    if (this != &other) {
        program_ = std::make_unique<RegProgram>(*other.program_);
        std::copy(std::begin(other.startp_), std::end(other.startp_), startp_);
        std::copy(std::begin(other.endp_), std::end(other.endp_), endp_);
    }
    return *this;
}

// Defined here because destroying a unique_ptr needs the complete RegProgram type.
Regexp::~Regexp() = default;

// Returns null after printing the reason when the pattern is malformed or too big. Literals and
// sets are copied into the program, so the pattern's storage may go away afterwards.
std::unique_ptr<Regexp> Regexp::compile(std::string_view pattern) {
    auto program = std::make_unique<RegProgram>();
    Compiler compiler(pattern, *program);
    if (pattern.size() > kMaxProgram) {
        regerror("regexp too big");
        return nullptr;
    }
    if (!compiler.run()) {
        regerror(compiler.error());
        return nullptr;
    }
    return std::make_unique<Regexp>(Key{}, std::move(program));
}

bool Regexp::exec(std::string_view subject) {
    // Cleared before any early return, so a failed or aborted call does not leave the positions of
    // an earlier match.
    std::fill(std::begin(startp_), std::end(startp_), npos);
    std::fill(std::begin(endp_), std::end(endp_), npos);
    if (subject.size() >= kNone) {
        regerror("subject too long");
        return false;
    }
    const RegProgram& prog = *program_;
    const auto n = static_cast<std::uint32_t>(subject.size());
    // A subject lacking the required literal is turned away by one linear search, before any
    // backtracking starts.
    if (!prog.must.empty()) {
        // Also keeps an empty subject, whose data() may be null, from memchr.
        if (n < prog.must.size()) return false;
        const bool found =
            prog.must.size() == 1
                ? std::memchr(subject.data(), prog.must[0], n) != nullptr
                : memmem(subject.data(), n, prog.must.data(), prog.must.size()) != nullptr;
        if (!found) return false;
    }
    Matcher matcher(prog, subject, kBaseWork + kWorkPerByte * std::uint64_t{n});
    std::uint32_t caps[2 * kSlots];
    TryResult result = TryResult::NoMatch;
    if (prog.anchored) {
        result = matcher.tryAt(0, caps);
    } else if (prog.firstChar >= 0) {
        // memchr jumps straight to the next place the first literal character occurs, and the
        // loop's increment then moves past it. The end of the subject is not tried, as a match
        // needs at least that one character.
        for (std::uint32_t pos = 0; pos < n; ++pos) {
            const void* hit = std::memchr(subject.data() + pos, prog.firstChar, n - pos);
            if (!hit) break;
            pos = static_cast<std::uint32_t>(static_cast<const char*>(hit) - subject.data());
            result = matcher.tryAt(pos, caps);
            if (result != TryResult::NoMatch) break;
        }
    } else {
        // The end position is included, because a pattern such as $ or a* can match the empty
        // string there.
        for (std::uint32_t pos = 0; pos <= n; ++pos) {
            result = matcher.tryAt(pos, caps);
            if (result != TryResult::NoMatch) break;
        }
    }
    matcher.release();
    if (result != TryResult::Match) return false;
    for (int i = 0; i < kSlots; ++i) {
        // A group on a branch that was not taken has no positions and keeps npos, which tells it
        // apart from a group that matched the empty string.
        if (caps[2 * i] != kNone && caps[2 * i + 1] != kNone) {
            startp_[i] = caps[2 * i];
            endp_[i] = caps[2 * i + 1];
        }
    }
    return true;
}

// An index outside the slots gives npos, the same answer as a group that took no part. Positions
// are byte offsets into the subject, and slot 0 is the whole match.
std::size_t Regexp::start(int n) const {
    return n >= 0 && n < kSlots ? startp_[n] : npos;
}
std::size_t Regexp::end(int n) const {
    return n >= 0 && n < kSlots ? endp_[n] : npos;
}
int Regexp::groupCount() const {
    return program_->groups;
}
