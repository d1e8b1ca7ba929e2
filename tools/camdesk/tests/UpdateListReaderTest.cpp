/*
 * Checks how the text of an update list becomes device jobs by key, with excluded keys handed to a
 * callback instead. Lines with the same key add to one job, and jobs already in the map are
 * extended, not replaced.
 */
#include "tools/camdesk/UpdateListReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace camdesk {
namespace {

struct Read {
    DeviceJobs jobs;
    std::vector<std::wstring> excluded;
};

Read read(const std::string& content) {
    Read r;
    readUpdateList(content, r.jobs, [&r](const std::wstring& key) { r.excluded.push_back(key); });
    return r;
}

TEST(UpdateListReader, LinesKeysAndTokens) {
    // Three jobs come out of these lines. Comments, blank lines and the line with an empty key
    // give none, and the x- line gives neither a job nor an excluded key.
    const Read r = read(
        "kzOrbaTARN\n"
        "  # kzOrbaBASALT\n"
        "// kzOrbaQUILL\n"
        "\r\n"
        "   \n"
        "kzOrbaTARN3, serial=A,SERIAL=B , FirmwareFile=x.kzu,firmwarefile=y.kzu\r\n"
        "kzOrbaTARN3,serial =C,,serial,flavour=z\n"
        ",serial=D\n"
        "kzOrbaRIDGE-S1\n"
        "x-kzOrbaRIDGE-S,serial=E\n"
        "key with blank ,serial=F\n"
        "kzOrbaTARN3,serial=G");
    ASSERT_EQ(r.jobs.size(), 3u);
    const DeviceJob& tarn = r.jobs.at(L"kzOrbaTARN");
    EXPECT_TRUE(tarn.doFirmwareUpdate);
    EXPECT_TRUE(tarn.serialTokens.empty());
    EXPECT_EQ(tarn.firmwareFile, "");
    EXPECT_FALSE(tarn.doSetID);
    EXPECT_EQ(tarn.deviceID, -1);
    // "serial =C" names no token; "serial" alone is a serial of its own, empty.
    const DeviceJob& tarn3 = r.jobs.at(L"kzOrbaTARN3");
    // Serials gather over all three kzOrbaTARN3 lines, the last of which has no line end; for the
    // firmware file the later value wins.
    EXPECT_EQ(tarn3.serialTokens, (std::vector<std::string>{"A", "B", "", "G"}));
    EXPECT_EQ(tarn3.firmwareFile, "y.kzu");
    EXPECT_EQ(r.jobs.at(L"key with blank ").serialTokens, std::vector<std::string>{"F"});
    EXPECT_EQ(r.excluded, std::vector<std::wstring>{L"kzOrbaRIDGE-S1"});
}

TEST(UpdateListReader, EarlierJobsKeepTheirSettings) {
    Read r;
    r.jobs[L"kzOrbaTARN"].doSetID = true;
    r.jobs[L"kzOrbaTARN"].deviceID = 4;
    // The callback is left empty, as this list holds no excluded key.
    readUpdateList("kzOrbaTARN,firmwarefile=online", r.jobs, {});
    const DeviceJob& job = r.jobs.at(L"kzOrbaTARN");
    EXPECT_TRUE(job.doFirmwareUpdate);
    EXPECT_TRUE(job.doSetID);
    EXPECT_EQ(job.deviceID, 4);
    EXPECT_EQ(job.firmwareFile, "online");
}

TEST(UpdateListReader, EmptyContentAndLoneLineFeeds) {
    EXPECT_TRUE(read("").jobs.empty());
    EXPECT_TRUE(read("\n\n\n").jobs.empty());
    EXPECT_EQ(read("\nA").jobs.count(L"A"), 1u);
}

}  // namespace
}  // namespace camdesk
