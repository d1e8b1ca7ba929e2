/*
 * Checks how command line arguments become a CommandLine and how the matching helpers for products
 * and addresses decide. parseCommandLine goes through the arguments in order, puts options into
 * fields and device work into jobs by key, and collects a line of error text for each argument it
 * rejects without stopping. One parameterised suite compares errors, jobs and echo, and further
 * tables go through numbers, product patterns and address masks. The tests share no state, so
 * their order does not matter.
 */
#include "tools/camdesk/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace camdesk {
namespace {

// The error line for one rejected argument, quoted in full. The parser's text is these lines
// joined in argument order, so cases with several bad arguments add up calls.
std::wstring invalid(const std::wstring& argument) {
    return L"Invalid command line parameter: '" + argument + L"'.\n";
}

struct Case {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::wstring> arguments;
    std::wstring errorText;
    std::vector<std::wstring> jobLines;  // describeJob of every job, in key order
};

class CommandLineCase : public testing::TestWithParam<Case> {};

TEST_P(CommandLineCase, ErrorsAndJobs) {
    const Case& c = GetParam();
    const CommandLine parsed = parseCommandLine(c.arguments);
    EXPECT_EQ(parsed.errorText, c.errorText);
    std::vector<std::wstring> lines;
    for (const auto& [key, job] : parsed.deviceJobs)
        lines.push_back(describeJob(key, job));
    EXPECT_EQ(lines, c.jobLines);
    std::wstring echo;
    // The echo repeats rejected arguments too and puts a space after each one, the last included:
    // "id=X" and "id=.5" give "id=X id=.5 ".
    for (const std::wstring& argument : c.arguments)
        echo += argument + L" ";
    EXPECT_EQ(parsed.echo, echo);
}

// Several rules meet here. Arguments for the same device share one job, as in UpdateAndID. An ID
// is what follows the first dot, so "A.B.7" leaves "B.7", which is no number, and 99999999999 does
// not fit 32 bits. Jobs come in character code order, which puts "B" before "a".
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, CommandLineCase,
    testing::Values(
        Case{"Wildcard", {L"ufw=*"}, L"", {L"*(firmware update: yes, assigning device ID: no).\n"}},
        Case{"UpdateAndID",
             {L"ufw=X", L"id=X.5"},
             L"",
             {L"X(firmware update: yes, assigning device ID: yes(5)).\n"}},
        Case{"MalformedIDs",
             {L"id=X", L"id=.5", L"id=X.", L"id=X.five", L"setid=X.99999999999"},
             invalid(L"id=X") + invalid(L"id=.5") + invalid(L"id=X.") + invalid(L"id=X.five") +
                 invalid(L"setid=X.99999999999"),
             {}},
        Case{"NegativeIDAccepted",
             {L"id=X.-1"},
             L"",
             {L"X(firmware update: no, assigning device ID: yes(-1)).\n"}},
        Case{"SplitAtFirstDot", {L"setid=A.B.7"}, invalid(L"setid=A.B.7"), {}},
        Case{"EmptyKeyAndArgument", {L"=abc", L""}, invalid(L"=abc") + invalid(L""), {}},
        Case{"KeysAreCaseSensitive", {L"Quit", L"hidden=yes", L"q"}, invalid(L"Quit"), {}},
        Case{"KeysInOrder",
             {L"ufw=b", L"ufw=B", L"ufw=a"},
             L"",
             {L"B(firmware update: yes, assigning device ID: no).\n",
              L"a(firmware update: yes, assigning device ID: no).\n",
              L"b(firmware update: yes, assigning device ID: no).\n"}}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(CommandLine, Options) {
    const CommandLine parsed = parseCommandLine({L"igev", L"ipci=1", L"iu3v=0", L"ipv4_mask=;169.254.*;;",
                                                 L"ipv4_mask=10.*", L"lf=out.txt", L"fw_path=/fw",
                                                 L"fw_file=online", L"cgf=my.xml", L"force", L"quit"});
    // An override without a value acts like "=0", not like "=1": "igev" and "iu3v=0" both
    // enumerate, and only "ipci=1" ignores.
    EXPECT_EQ(parsed.ignoreGEV, kOverrideEnumerate);
    EXPECT_EQ(parsed.ignorePCI, kOverrideIgnore);
    EXPECT_EQ(parsed.ignoreU3V, kOverrideEnumerate);
    // Masks are split at semicolons and empty pieces dropped, so ";169.254.*;;" gives one mask. A
    // repeated option adds to the list instead of replacing it.
    EXPECT_EQ(parsed.ipv4Masks, (std::vector<std::string>{"169.254.*", "10.*"}));
    EXPECT_EQ(parsed.logFilePath, L"out.txt");
    EXPECT_EQ(parsed.firmwarePathOption, L"/fw");
    EXPECT_EQ(parsed.firmwareFileOption, L"online");
    EXPECT_EQ(parsed.customGenICamFile, L"my.xml");
    EXPECT_TRUE(parsed.forceUpdate);
    EXPECT_TRUE(parsed.quitWhenDone);
    EXPECT_FALSE(parsed.hidden);
    EXPECT_TRUE(parsed.errorText.empty());
}

TEST(CommandLine, NumbersThatDoNotParseAreIgnored) {
    struct Number {
        std::wstring value;
        // No value means that the option is ignored, as if it had not been given.
        std::optional<bool> result;
    };
    // The range is that of an unsigned 32-bit number: 4294967295 is accepted and counts as true,
    // one more is not. Signs are refused, unlike in device IDs, where -1 is accepted.
    for (const Number& n : std::vector<Number>{{L"0", false},
                                               {L"1", true},
                                               {L"4294967295", true},
                                               {L"4294967296", std::nullopt},
                                               {L"-1", std::nullopt},
                                               {L"+1", std::nullopt},
                                               {L"", std::nullopt},
                                               {L"1x", std::nullopt}}) {
        const CommandLine parsed =
            parseCommandLine({L"sup=" + n.value, L"sbmf=" + n.value, L"spis=" + n.value});
        EXPECT_EQ(parsed.persistentUserSetSettings, n.result);
        EXPECT_EQ(parsed.selectBestMatchingFirmware, n.result);
        // The idle states are kept as two fields, so a value of false has a meaning only when the
        // request flag is set.
        EXPECT_EQ(parsed.idleStatesRequested, n.result.has_value());
        EXPECT_EQ(parsed.idleStatesValue, n.result.value_or(false));
        // An option with a bad number is dropped silently, whereas a malformed ID produces an
        // error line.
        EXPECT_TRUE(parsed.errorText.empty());
    }
}

TEST(CommandLine, UpdateListFileIsReadWhenMet) {
    // Records the file's path with the firmware path known at the moment of the call. The list is
    // read in the middle of parsing, so it sees "a" from its left and not yet the "b" from its
    // right.
    std::vector<std::wstring> readWhileFwPathWas;
    const CommandLine parsed =
        parseCommandLine({L"fw_path=a", L"ufwf=list.txt", L"fw_path=b"},
                         [&](const std::wstring& path, CommandLine& commandLine) {
                             readWhileFwPathWas.push_back(path + L":" + commandLine.firmwarePathOption);
                             // The reader changes the very object being built, so its jobs end up
                             // in the result beside those from the arguments.
                             commandLine.deviceJobs[L"P"].serialTokens.push_back("S1");
                         });
    EXPECT_EQ(readWhileFwPathWas, std::vector<std::wstring>{L"list.txt:a"});
    EXPECT_EQ(parsed.deviceJobs.at(L"P").serialTokens, std::vector<std::string>{"S1"});
    EXPECT_EQ(parsed.firmwarePathOption, L"b");
}

TEST(CommandLine, HiddenRun) {
    // The key "hidden" counts at any position, with or without a value. Other case, a longer key
    // or "hidden" as a value does not.
    EXPECT_TRUE(isHiddenRun({L"q", L"hidden=1"}));
    EXPECT_TRUE(isHiddenRun({L"hidden"}));
    EXPECT_FALSE(isHiddenRun({L"Hidden", L"hiddenx", L"x=hidden"}));
    EXPECT_FALSE(isHiddenRun({}));
}

TEST(CommandLine, SerialTokenProductRule) {
    struct Rule {
        const char* product;
        const char* key;
        bool matches;
    };
    // Characters are compared place by place over the key's length, so a longer product matches
    // but a shorter one does not. A star inside the product stands for one character: "kz**ba"
    // fits "kzOrba", while "kz*a" fails at the "r". A star at the end takes the rest of the key.
    for (const Rule& r : std::vector<Rule>{{"kzOrbaRIDGE-X", "kzOrbaRIDGE-X", true},
                                           {"kzOrbaRIDGE-X", "kzOrbaRIDGE", true},  // longer product
                                           {"kzOrbaRIDGE", "kzOrbaRIDGE-X", false},
                                           {"kzOrba*", "kzOrbaRIDGE-X", true},
                                           {"kzOrb*", "kzOrbaRIDGE-X", true},
                                           {"kz**baRIDGE-X", "kzOrbaRIDGE-X", true},
                                           {"kz*aRIDGE-X", "kzOrbaRIDGE-X", false},
                                           {"kzXrba*", "kzOrbaRIDGE-X", false},
                                           {"*", "anything", true},
                                           {"", "X", false},
                                           {"", "", true},
                                           {"X", "", true},
                                           {"kzOrbaRIDGE-X", "kzOrbaRIDGE-Y", false}}) {
        EXPECT_EQ(productMatchesKey(r.product, r.key), r.matches) << r.product << " vs " << r.key;
    }
}

TEST(CommandLine, Ipv4MaskRule) {
    struct Row {
        const char* address;
        const char* mask;
        bool matches;
    };
    for (const Row& r : std::initializer_list<Row>{{"192.168.100.5", "192.168.100*", true},
                                                   {"192.168.100.5", "169.254.*", false},
                                                   {"10.0.0.1", "192.168.100*", false},
                                                   {"192.168.0.10", "192.168.0.1", false},
                                                   {"192.168.5.1", "192.168.*.1", true},
                                                   {"192.168.50.1", "192.168.*.1", false},
                                                   {"192.168.0.1", "192.168.0.1", true},
                                                   {"192.168.0.1", "192.168.0.10", false},
                                                   {"192.168.0.1", "192.168.0.1**", true},
                                                   {"192.168.0.1", "192.168.0.1*x", false},
                                                   {"192.168.0.1", "*", true},
                                                   {"192.168.0.1", "", false},
                                                   {"", "", true}}) {
        EXPECT_EQ(addressMatchesMask(r.address, r.mask), r.matches) << r.address << " vs " << r.mask;
    }
    const std::vector<std::string> masks = {"169.254.*", "192.168.100*"};
    EXPECT_TRUE(addressMatchesAnyMask("192.168.100.5", masks));
    EXPECT_TRUE(addressMatchesAnyMask("169.254.1.1", masks));
    EXPECT_FALSE(addressMatchesAnyMask("10.0.0.1", masks));
    // An empty list matches no address, so callers have to treat "no masks given" as a case of its
    // own.
    EXPECT_FALSE(addressMatchesAnyMask("10.0.0.1", {}));
}

TEST(CommandLine, Utf8) {
    EXPECT_EQ(toUtf8(L"abc.*"), "abc.*");
    // Covers the two, three and four byte forms; U+00E9, for instance, becomes C3 A9.
    EXPECT_EQ(toUtf8(L"\u00e9\u20ac\U0001F600"), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // Half of a surrogate pair is no character and comes out as U+FFFD, the bytes EF BF BD. The
    // cast is needed because a literal may not name such a code.
    EXPECT_EQ(toUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace camdesk
