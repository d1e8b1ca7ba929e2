#include "tools/camdesk/handlers/archive/FirmwareFileEntry.h"

#include <regex.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace {

const VersionNumber kWildcardFormat{1, 0, 0, 0};

// Saturating arithmetic of the expansion estimate.
uint64_t capped(uint64_t value) {
    return std::min(value, kMaxProductKeyPatternExpansion + 1);
}

// Where a bracket expression that opens at `open` ends (its "]"), or the text's end.
size_t bracketEnd(const std::string& p, size_t open) {
    size_t i = open + 1;
    if (i < p.size() && p[i] == '^')
        ++i;
    if (i < p.size() && p[i] == ']')
        ++i;
    while (i < p.size() && p[i] != ']') {
        if (p[i] == '[' && i + 1 < p.size() && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
            const size_t close = p.find(std::string(1, p[i + 1]) + "]", i + 2);
            i = close == std::string::npos ? p.size() : close + 2;
            continue;
        }
        ++i;
    }
    return i;
}

// The largest count of an interval "{m}", "{m,}" or "{m,n}" that opens at `open`, and where it ends; none
// when the braces hold no interval (the expression compiler then decides what they are).
std::optional<std::pair<uint64_t, size_t>> interval(const std::string& p, size_t open) {
    uint64_t largest = 0;
    uint64_t current = 0;
    bool digits = false;
    for (size_t i = open + 1; i < p.size(); ++i) {
        const char c = p[i];
        if (c >= '0' && c <= '9') {
            current = capped(current * 10 + static_cast<uint64_t>(c - '0'));
            digits = true;
        } else if (c == ',' || c == '}') {
            largest = std::max(largest, current);
            current = 0;
            if (c == '}')
                return digits ? std::optional(std::pair(std::max<uint64_t>(largest, 1), i)) : std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// How many pieces the compiled expression holds, roughly: each atom counts one, a group its contents, and
// a repetition copies what it repeats (an interval by its largest count, "+" twice). Saturates above the
// bound.
uint64_t patternExpansion(const std::string& p) {
    struct Frame {
        uint64_t sum = 0;   // the finished atoms
        uint64_t last = 0;  // the atom an interval would repeat
    };
    std::vector<Frame> frames(1);
    auto atom = [&](uint64_t weight) {
        Frame& top = frames.back();
        top.sum = capped(top.sum + top.last);
        top.last = weight;
    };
    for (size_t i = 0; i < p.size(); ++i) {
        switch (p[i]) {
            case '\\':
                ++i;
                atom(1);
                break;
            case '[':
                i = bracketEnd(p, i);
                atom(1);
                break;
            case '(':
                frames.emplace_back();
                break;
            case ')':
                if (frames.size() > 1) {
                    const uint64_t group = capped(frames.back().sum + frames.back().last);
                    frames.pop_back();
                    atom(std::max<uint64_t>(group, 1));
                } else {
                    atom(1);
                }
                break;
            case '{':
                if (const auto counted = interval(p, i)) {
                    frames.back().last = capped(std::max<uint64_t>(frames.back().last, 1) * counted->first);
                    i = counted->second;
                } else {
                    atom(1);
                }
                break;
            case '+':
                // The compiler writes "x+" as "xx*": the repeated piece twice.
                frames.back().last = capped(std::max<uint64_t>(frames.back().last, 1) * 2);
                break;
            case '|':
                atom(0);
                break;
            default:
                atom(1);
                break;
        }
    }
    uint64_t total = 0;
    while (!frames.empty()) {
        total = capped(total + frames.back().sum + frames.back().last);
        frames.pop_back();
    }
    return total;
}

struct CompiledPattern {
    regex_t expression{};
    bool compiled = false;
    CompiledPattern() = default;
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;
    ~CompiledPattern() {
        if (compiled)
            regfree(&expression);
    }
};

// None for a pattern out of bounds or one that does not compile.
std::unique_ptr<CompiledPattern> compile(const wxString& pattern) {
    const std::string text = pattern.utf8_string();
    if (text.size() > kMaxProductKeyPatternBytes || patternExpansion(text) > kMaxProductKeyPatternExpansion)
        return nullptr;
    auto compiled = std::make_unique<CompiledPattern>();
    compiled->compiled = regcomp(&compiled->expression, text.c_str(), REG_EXTENDED | REG_NOSUB) == 0;
    return compiled->compiled ? std::move(compiled) : nullptr;
}

bool matches(const CompiledPattern* pattern, const wxString& text) {
    return pattern && regexec(&pattern->expression, text.utf8_string().c_str(), 0, nullptr, 0) == 0;
}

}  // namespace

wxString productKeyPattern(const FirmwareFileEntry& entry, const wxString& keyName) {
    if (entry.archiveFormatVersion > kWildcardFormat)
        return keyName;
    wxString pattern = keyName;
    pattern.Replace("?", ".");
    pattern.Replace("*", ".*");
    return pattern;
}

std::vector<const SuitableProductKey*> matchingProductKeys(const FirmwareFileEntry& entry,
                                                           const wxString& product,
                                                           const wxString& productFromManufacturerInfo) {
    std::vector<std::unique_ptr<CompiledPattern>> patterns;
    for (const auto& [name, key] : entry.suitableProducts)
        patterns.push_back(compile(productKeyPattern(entry, name)));
    std::vector<const SuitableProductKey*> found;
    auto pass = [&](const wxString& text) {
        size_t i = 0;
        for (const auto& [name, key] : entry.suitableProducts)
            if (matches(patterns[i++].get(), text))
                found.push_back(&key);
    };
    if (!productFromManufacturerInfo.empty())
        pass(productFromManufacturerInfo);
    pass(product);
    return found;
}
