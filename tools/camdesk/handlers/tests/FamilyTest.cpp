// The family and model tests over simulated devices at the edges of every rule.
#include <gtest/gtest.h>

#include <memory>

#include "HandlerTestEnvironment.h"
#include "tools/camdesk/handlers/DeviceHandler.h"
#include "tools/camdesk/handlers/FamilyRecognition.h"
#include "tools/common/DeviceManager.h"
#include "tools/common/Exceptions.h"

namespace {

using kzKESTO::acquire::Device;

// Checks how devices are sorted into families by address, manufacturer information, family and
// product, and whether a handler follows from that. The suite picks its scenario first and then
// builds one device manager, which the fixture's tests share and search by serial. The helpers for
// model codes and for splitting text are tested on plain literals, without a device.
class Families : public testing::Test {
protected:
    static void SetUpTestSuite() {
        handlers_test::useScenario("FamilyEdges.xml");
        manager_ = new kzKESTO::acquire::DeviceManager;
    }
    static void TearDownTestSuite() {
        // Under --gtest_repeat the suite is set up again with a new manager, so the old one must
        // go here.
        delete manager_;
        manager_ = nullptr;
    }
    static Device* device(const char* serial) {
        Device* found = manager_->findDevice(dmdsmSerial, serial);
        // ASSERT_NE cannot stand in a function that returns a value, so an unknown serial is
        // recorded as a failure and null still goes back to the caller.
        EXPECT_NE(found, nullptr) << serial;
        return found;
    }
    // Static because googletest makes a new fixture object for each test, while the suite's set-up
    // runs without one.
    static kzKESTO::acquire::DeviceManager* manager_;
};
kzKESTO::acquire::DeviceManager* Families::manager_ = nullptr;

TEST_F(Families, EveryRuleAtItsEdges) {
    // The address rows sit on both sides of a limit. For RIDGE-Y, 0x620000 is still outside,
    // 0x620001 and 0x627FFF are inside, and 0x628000 is outside again.
    const struct {
        const char* serial;
        // Two flags narrow others: znqTarn3 is set together with tarn3 (E30, E31) and znqRidge
        // together with ridgeX (E32, E34), while E26 and E33 show the wider answer standing alone.
        bool tarn3, znqTarn3, ridgeX, caGT1, znqRidge, ridgeY;
        const char* what;
    } cases[] = {
        {"E01", 0, 0, 0, 0, 0, 0, "n 0x708000"},
        {"E02", 0, 0, 1, 0, 0, 0, "n 0x708001"},
        {"E03", 0, 0, 0, 0, 0, 0, "n 0x508000"},
        {"E04", 0, 0, 1, 0, 0, 0, "n 0x508001"},
        {"E05", 0, 0, 1, 0, 0, 0, "n 0x59A7BF"},
        {"E06", 0, 0, 0, 0, 0, 0, "n 0x59A7C0"},
        {"E07", 0, 0, 0, 0, 0, 0, "n 0x600000"},
        {"E08", 0, 0, 1, 0, 0, 0, "n 0x617FFF"},
        {"E09", 0, 0, 0, 0, 0, 0, "n 0x618000"},
        {"E10", 0, 0, 0, 0, 0, 0, "n 0x70C000"},
        {"E11", 0, 0, 1, 0, 0, 0, "n 0x70CFFF"},
        {"E12", 0, 0, 0, 0, 0, 0, "n 0x70D000"},
        {"E13", 0, 0, 1, 0, 0, 0, "n 0x710001"},
        {"E14", 0, 0, 1, 0, 0, 0, "n 0x717FFF"},
        {"E15", 0, 0, 0, 0, 0, 0, "n 0x718000"},
        {"E16", 0, 0, 0, 0, 0, 0, "n 0x638000"},
        {"E17", 0, 0, 0, 1, 0, 0, "n 0x638001, CA-GT1"},
        {"E18", 0, 0, 0, 1, 0, 0, "n 0x6FFFFF, CA-GT1"},
        {"E19", 0, 0, 0, 0, 0, 0, "n 0x700000"},
        {"E20", 0, 0, 0, 0, 0, 0, "n 0x620000"},
        {"E21", 0, 0, 0, 0, 0, 1, "n 0x620001, RIDGE-Y"},
        {"E22", 0, 0, 0, 0, 0, 1, "n 0x627FFF, RIDGE-Y"},
        {"E23", 0, 0, 0, 0, 0, 0, "n 0x628000"},
        {"E24", 0, 0, 0, 0, 0, 0, "another OUI"},
        {"E25", 0, 0, 0, 0, 0, 0, "bits 48 to 63 set"},
        {"E26", 1, 0, 0, 0, 0, 0, "2345"},
        {"E27", 0, 0, 0, 0, 0, 0, "234"},
        {"E28", 0, 0, 0, 0, 0, 0, "2a45"},
        {"E29", 1, 0, 0, 0, 0, 0, "SFx"},
        {"E30", 1, 1, 0, 0, 0, 0, "2 with the token"},
        {"E31", 1, 1, 0, 0, 0, 0, "SF model code with the token's core"},
        {"E32", 0, 0, 1, 0, 1, 0, "RX model code, digit third"},
        {"E33", 0, 0, 1, 0, 0, 0, "RX model code, letter third"},
        {"E34", 0, 0, 1, 0, 1, 0, "X with the token"},
        {"E35", 0, 0, 0, 1, 0, 0, "GT model code with an escaped -"},
        {"E36", 0, 0, 0, 0, 0, 0, "GT, fourth part of 5"},
        {"E37", 0, 0, 0, 0, 0, 0, "a trailing = stays in the text"},
        {"E38", 1, 0, 0, 0, 0, 0, "family kzOrbaTARN3-Special"},
        {"E39", 0, 0, 1, 0, 0, 0, "product kzOrbaRIDGE-X-1200"},
        {"E40", 0, 0, 0, 0, 0, 1, "product kzOrbaRIDGE-Y5"},
        {"E41", 0, 0, 0, 1, 0, 0, "product ZNQ CA-GT1"},
        {"E42", 0, 0, 0, 0, 0, 0, "case counts"},
        {"E43", 0, 0, 0, 0, 0, 0, "no manufacturer information, no address"},
        {"E44", 0, 0, 0, 0, 0, 0, "R\\-X model code does not begin with RX"},
    };
    for (const auto& c : cases) {
        Device* d = device(c.serial);
        // A null device ends the test here, before the recognition functions get it.
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(isOrbaTARN3Device(d), c.tarn3) << c.serial << " " << c.what;
        EXPECT_EQ(isZNQTARN3Model(d), c.znqTarn3) << c.serial << " " << c.what;
        EXPECT_EQ(isOrbaRIDGEXDevice(d), c.ridgeX) << c.serial << " " << c.what;
        EXPECT_EQ(isZNQCAGT1Device(d), c.caGT1) << c.serial << " " << c.what;
        EXPECT_EQ(isZNQRIDGEModel(d), c.znqRidge) << c.serial << " " << c.what;
        EXPECT_EQ(isOrbaRIDGEYDevice(d), c.ridgeY) << c.serial << " " << c.what;
    }
}

TEST_F(Families, ProductFromManufacturerInfo) {
    const struct {
        const char* serial;
        // A device without manufacturer information (E43) gives an empty string. Equals signs at
        // the ends are kept, as in E37 and E46.
        const char* product;
    } cases[] = {
        {"E26", "2345"}, {"E37", "RX1-123456-ABCDEF-Z7Q1="}, {"E43", ""}, {"E01", ""}, {"E45", ""},
        {"E46", "=RX="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readProductFromManufacturerInfo(device(c.serial)), c.product) << c.serial;
}

TEST_F(Families, TheSecondBrandsHandlers) {
    const HandlerFactories factories = makeHandlerFactories();
    // RIDGE-X by model code, by address; TARN3 by manufacturer information; neither.
    for (const char* serial : {"E33", "E02", "E26", "E01"}) {
        // The family name is fixed here, so the outcome rests on the device: E02 at 0x708001 gets
        // a handler, E01 one address below gets null.
        const std::unique_ptr<DeviceHandler> handler =
            createDeviceHandler(factories, "ZNQ CA", device(serial));
        EXPECT_EQ(handler != nullptr, std::string(serial) != "E01") << serial;
    }
    // A device layer failure while the handler is built reaches the caller.
    EXPECT_THROW(createDeviceHandler(factories, "ZNQ CA", device("E47")),
                 kzKESTO::acquire::KestoZeverivException);
}

TEST(ModelCode, Form) {
    // The form is four parts of 3, 6, 6 and 4 characters with - between them, the last beginning
    // with start; an empty start accepts any. A backslash makes the next - part of the text, so
    // R\-X counts as three characters.
    const struct {
        const char* text;
        const char* start;
        bool form;
    } cases[] = {
        {"ABC-123456-ABCDEF-Z7Q1", "Z7Q", true},
        {"ABC-123456-ABCDEF-Z7Q1", "", true},
        {"ABC-123456-ABCDEF-Q7Z1", "Z7Q", false},
        {"ABC-123456-ABCDEF-Z7Q1-X", "", false},
        {"ABC-123456-ABCDEF-Z7Q12", "", false},
        {"AB-123456-ABCDEF-Z7Q1", "", false},
        {"", "", false},
        {"---", "", false},
        {"R\\-X-123456-ABCDEF-Z7Q1", "Z7Q", true},
        {"RX-A-123456-ABCDEF", "", false},
        {"ABC-123456-ABC\\-EF-Z7Q1", "", true},
        {"ABC-123456-ABCDEF-Z7Q\\-", "", true},
        {"ABC-123456-ABCDEF-", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasProductCodeForm(wxString::FromUTF8(c.text), c.start), c.form) << c.text;
}

TEST(ModelCode, Tokens) {
    const struct {
        const char* text;
        // Each character in separators splits on its own and empty pieces are dropped: "a; b;c"
        // split at semicolon and space gives a, b and c.
        const char* separators;
        std::vector<std::string> tokens;
    } cases[] = {
        {";;a;b;;", ";", {"a", "b"}}, {"", ";", {}},         {";;;", ";", {}},
        {"a=b", "=", {"a", "b"}},     {"=RX=", "=", {"RX"}}, {"a; b;c", "; ", {"a", "b", "c"}},
        {"abc", ";", {"abc"}},
    };
    for (const auto& c : cases) {
        // The old entry must be gone afterwards, even for empty text: the list is replaced, not
        // appended to.
        std::vector<std::string> tokens{"stale"};
        EXPECT_EQ(splitTokens(c.text, c.separators, tokens), c.tokens.size()) << c.text;
        EXPECT_EQ(tokens, c.tokens) << c.text;
    }
}

}  // namespace
