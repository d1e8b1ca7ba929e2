/*
 * Checks that each producer exception carries the expected code and text and lands in the right
 * catch clause. A table pairs a throwing function with its expected results, and two helpers run
 * that function separately: one catches as ETransportLayer or Ekz and copies out code and text,
 * the other tells the finer branches apart. Further tests cover copying, the split between
 * transport layer errors and the rest, and the text built for a missing symbol. The tests share no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "producer_pcie/ProducerExceptions.h"

namespace {

// Names the most specific base class that branchOf can recognise; root stands for an Ekz that
// belongs to none of the other four.
enum class Branch { transportLayer, handleManager, firmwareLibrary, driver, root };

// One row of the table. The function in raise is called twice, once by each helper, so it must
// throw afresh on each call.
struct Case {
    const char* name;
    std::function<void()> raise;
    Branch branch;
    int32_t code;
    std::string text;
};

// The catch clauses in the order the export frame has them, plus the producer's own branches.
std::string caughtBy(const std::function<void()>& raise, int32_t& code, std::string& text) {
    // ETransportLayer has to come before Ekz, since clauses are tried in order and the base would
    // otherwise take everything. If nothing is thrown, code and text keep the caller's values and
    // the result is "nothing".
    try {
        raise();
    } catch (const kz::ETransportLayer& e) {
        code = e.getErrorCode();
        text = e.getErrorString();
        return "ETransportLayer";
    } catch (const kz::Ekz& e) {
        code = e.getErrorCode();
        text = e.getErrorString();
        return "Ekz";
    }
    return "nothing";
}

// The four specific clauses precede Ekz for the same reason as in caughtBy. A function that throws
// nothing also yields root, so this result alone does not prove a throw; the clause name from
// caughtBy does.
Branch branchOf(const std::function<void()>& raise) {
    try {
        raise();
    } catch (const kz::ETransportLayer&) {
        return Branch::transportLayer;
    } catch (const kz::EHandleManager&) {
        return Branch::handleManager;
    } catch (const kz::EFWLib&) {
        return Branch::firmwareLibrary;
    } catch (const kz::EDriver&) {
        return Branch::driver;
    } catch (const kz::Ekz&) {
        return Branch::root;
    }
    return Branch::root;
}

template <class E>
std::function<void()> raising(const char* message) {
    // The lambda keeps only the pointer, so the message must outlive it; the string literals in
    // the table do.
    return [message] { throw E(message); };
}

TEST(ProducerExceptions, EachClassHasItsBaseCodeTextAndCatchClause) {
    const Case cases[] = {
        {"ETLGeneralError", raising<kz::ETLGeneralError>("m"), Branch::transportLayer, -1001, "m"},
        {"ETLModuleNotInitialised",
         raising<kz::ETLModuleNotInitialised>("'GCInitLib' must be called before calling 'GenTL::TLOpen'"),
         Branch::transportLayer, -1002, "'GCInitLib' must be called before calling 'GenTL::TLOpen'"},
        {"ETLNotImplemented", raising<kz::ETLNotImplemented>("m"), Branch::transportLayer, -1003, "m"},
        {"ETLResourceAlreadyInUse", raising<kz::ETLResourceAlreadyInUse>("m"), Branch::transportLayer, -1004, "m"},
        {"ETLAccessDenied", raising<kz::ETLAccessDenied>("m"), Branch::transportLayer, -1005, "m"},
        {"ETLInvalidHandle", raising<kz::ETLInvalidHandle>("m"), Branch::transportLayer, -1006, "m"},
        {"ETLInvalidID", raising<kz::ETLInvalidID>("m"), Branch::transportLayer, -1007, "m"},
        {"ETLNoData", raising<kz::ETLNoData>("m"), Branch::transportLayer, -1008, "m"},
        {"ETLInvalidParameter", raising<kz::ETLInvalidParameter>("m"), Branch::transportLayer, -1009, "m"},
        {"ETLIOError", raising<kz::ETLIOError>("m"), Branch::transportLayer, -1010, "m"},
        {"ETLTimeout", raising<kz::ETLTimeout>("m"), Branch::transportLayer, -1011, "m"},
        {"ETLInvalidBuffer", raising<kz::ETLInvalidBuffer>("m"), Branch::transportLayer, -1013, "m"},
        {"ETLResourceOrDataNotAvailable", raising<kz::ETLResourceOrDataNotAvailable>("m"), Branch::transportLayer,
         -1014, "m"},
        {"ETLInvalidAddress", raising<kz::ETLInvalidAddress>("m"), Branch::transportLayer, -1015, "m"},
        {"ETLBufferTooSmall", raising<kz::ETLBufferTooSmall>("m"), Branch::transportLayer, -1016, "m"},
        {"ETLInvalidIndex", raising<kz::ETLInvalidIndex>("m"), Branch::transportLayer, -1017, "m"},
        {"ETLParsingChunkData", raising<kz::ETLParsingChunkData>("m"), Branch::transportLayer, -1018, "m"},
        {"ETLBusy", raising<kz::ETLBusy>("the engine runs"), Branch::transportLayer, -1022, "the engine runs"},
        {"ETransportLayer", [] { throw kz::ETransportLayer("given", -1012); }, Branch::transportLayer, -1012,
         "given"},
        {"EHandleManager", [] { throw kz::EHandleManager("table", -7); }, Branch::handleManager, -7, "table"},
        {"EContainerFull", [] { throw kz::EContainerFull(); }, Branch::handleManager, -1,
         "Can't store any more data"},
        {"EInvalidInputData", [] { throw kz::EInvalidInputData(); }, Branch::handleManager, -1,
         "object is not registered"},
        {"EFWLib", [] { throw kz::EFWLib("library", -5); }, Branch::firmwareLibrary, -5, "library"},
        {"ENewerFirmwareRequired", [] { throw kz::ENewerFirmwareRequired("kzOrbaQUILL.T"); },
         Branch::firmwareLibrary, -2133,
         "A newer version of kzOrbaQUILL.T is required to work with this version of the device manager."},
        {"EExportedSymbolNotFound", [] { throw kz::EExportedSymbolNotFound("GetCameraInfo", "lib.so"); },
         Branch::driver, -2109, "The symbol GetCameraInfo couldn't be found in lib.so"},
        {"Ekz", [] { throw kz::Ekz("plain", 3); }, Branch::root, 3, "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t code = 0;
        std::string text;
        const std::string clause = caughtBy(c.raise, code, text);
        // The handle manager, firmware library, driver and root rows all expect the Ekz clause.
        // For example, EFWLib("library", -5) gives "Ekz", -5 and "library", and only branchOf
        // shows that it is a firmware library error.
        EXPECT_EQ(clause, c.branch == Branch::transportLayer ? "ETransportLayer" : "Ekz");
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(branchOf(c.raise), c.branch);
    }
}

TEST(ProducerExceptions, CopiesKeepTheClassCodeAndText) {
    const kz::ETLBusy busy("running");
    const kz::ETLBusy copy(busy);
    EXPECT_EQ(copy.getErrorCode(), -1022);
    EXPECT_EQ(copy.getErrorString(), "running");
    try {
        // Throwing copies the object once more. The handler takes a reference to the base, so
        // typeid gives the dynamic type and would show Ekz if the object had been sliced.
        throw copy;
    } catch (const kz::Ekz& e) {
        EXPECT_EQ(typeid(e), typeid(kz::ETLBusy));
    }
    const kz::EContainerFull full("other text");
    // A text passed to the constructor replaces the default "Can't store any more data", while the
    // code stays -1.
    EXPECT_EQ(kz::EContainerFull(full).getErrorString(), "other text");
    EXPECT_EQ(kz::EContainerFull(full).getErrorCode(), -1);
}

TEST(ProducerExceptions, NeitherContainerFullNorThePlainRootIsATransportLayerError) {
    int32_t code = 0;
    std::string text;
    EXPECT_EQ(caughtBy([] { throw kz::EContainerFull(); }, code, text), "Ekz");
    // The code equals that of ETLGeneralError on purpose: the class, not the number, selects the
    // clause.
    EXPECT_EQ(caughtBy([] { throw kz::Ekz("plain", -1001); }, code, text), "Ekz");
    EXPECT_EQ(caughtBy([] { throw kz::ETLGeneralError("general"); }, code, text), "ETransportLayer");
    EXPECT_EQ(code, -1001);
}

TEST(ProducerExceptions, ExportedSymbolNotFoundIsADriverError) {
    try {
        // Only EDriver is caught, so an exception outside that branch would leave the test body
        // and fail it.
        throw kz::EExportedSymbolNotFound("UpdateFirmware", "kzOrbaQUILL.T0.so");
    } catch (const kz::EDriver& e) {
        EXPECT_EQ(e.getErrorCode(), -2109);
        EXPECT_EQ(e.getErrorString(), "The symbol UpdateFirmware couldn't be found in kzOrbaQUILL.T0.so");
    }
}

}  // namespace
