/*
 * Reads a text file of register commands, one per line as "r address" or "w address value", into a
 * single static table. Loading stops at the first line that does not parse and keeps the commands
 * before it; zeroed entries follow them. The returned pointer leads to the table itself, so the
 * next successful open replaces what earlier callers see.
 */
#include "firmware/core/GenTLCommands.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "firmware/core/OsLayer.h"

namespace {

constexpr std::size_t kMaxLineCharacters = 29;
// Just enough for 4294967295 and for 0xFFFFFFFF.
constexpr std::size_t kMaxNumberCharacters = 10;
constexpr std::size_t kMaxHexDigits = 8;

std::mutex tableLock;
std::array<GenTLCommand, kGenTLCommandCapacity + 1> table{};  // guarded by tableLock; the last entry stays 0

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One number token at *p (moved past it): decimal, or "0x" with up to 8 hex digits; at most 10 characters.
bool parseNumber(const char*& p, std::uint32_t& out) {
    while (isBlank(*p)) ++p;
    const char* start = p;
    while (*p && !isBlank(*p)) ++p;
    const std::size_t length = static_cast<std::size_t>(p - start);
    // A missing token fails here, so a write command without its value is refused.
    if (length == 0 || length > kMaxNumberCharacters) return false;
    std::uint64_t value = 0;
    // A bare "0x" is too short for this branch and fails in the decimal one at the x.
    if (length > 2 && start[0] == '0' && (start[1] == 'x' || start[1] == 'X')) {
        if (length - 2 > kMaxHexDigits) return false;
        for (const char* c = start + 2; c < p; ++c) {
            int digit = -1;
            if (*c >= '0' && *c <= '9') digit = *c - '0';
            if (*c >= 'a' && *c <= 'f') digit = *c - 'a' + 10;
            if (*c >= 'A' && *c <= 'F') digit = *c - 'A' + 10;
            if (digit < 0) return false;
            // For 0x1F the value goes from 1 to 1 * 16 + 15 = 31.
            value = value << 4 | static_cast<std::uint64_t>(digit);
        }
    } else {
        for (const char* c = start; c < p; ++c) {
            if (*c < '0' || *c > '9') return false;
            value = value * 10 + static_cast<std::uint64_t>(*c - '0');
        }
        // Ten digits can reach 9999999999, which the 64-bit sum holds but a register value does
        // not.
        if (value > 0xFFFFFFFFu) return false;
    }
    out = static_cast<std::uint32_t>(value);
    return true;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

const GenTLCommand* GenTLCommands_Create(const char* path) {
    if (!path) return nullptr;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "r"));
    if (!file) return nullptr;
    std::lock_guard guard(tableLock);
    // Cleared only once the file is open, so a path that cannot be opened leaves the previous
    // commands in place.
    table.fill(GenTLCommand{});
    char line[kMaxLineCharacters + 3];  // the characters, "\r\n" and the terminator
    for (std::size_t n = 0; n < kGenTLCommandCapacity && std::fgets(line, sizeof line, file.get());) {
        std::size_t length = std::strlen(line);
        const bool complete = length > 0 && line[length - 1] == '\n';
        // A last line without a newline is still accepted, because the end of the file was
        // reached.
        if (!complete && !std::feof(file.get())) break;  // over-long
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
        if (length > kMaxLineCharacters || std::strlen(line) != length) break;  // over-long, or a zero inside
        GenTLCommand command{};
        // Blanks after the letter are optional, so "r0x10" works as well; text after the last
        // number is ignored.
        const char* p = line + 1;
        if (line[0] == 'r') {
            command.kind = kGenTLCommandRead;
            if (!parseNumber(p, command.address)) break;
        } else if (line[0] == 'w') {
            command.kind = kGenTLCommandWrite;
            if (!parseNumber(p, command.address) || !parseNumber(p, command.value)) break;
        } else {
            // An empty line or a comment line also ends up here and stops the load.
            break;
        }
        // The index moves on only for a fully parsed command, so the table has no gaps.
        table[n++] = command;
    }
    return table.data();
}

void GenTLPrintCmd(const GenTLCommand* command) {
    if (!command) return;
    const char kind = command->kind == kGenTLCommandRead ? 'R' : command->kind == kGenTLCommandWrite ? 'W' : '?';
    dbgOutput("%c: 0x%x", kind, command->address);
    if (command->kind == kGenTLCommandWrite) {
        // Shows the value twice, in hex and as a signed number: 0xFFFFFFFF prints as
        // 0xffffffff=-1.
        dbgOutput(" 0x%x=%d\n", command->value, static_cast<int>(command->value));
    } else {
        dbgOutput("\n");
    }
}

// The table is static, so there is nothing to free.
void GenTLCommands_Destroy(void) {}
