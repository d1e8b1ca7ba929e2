#pragma once

#include "FilterTestSupport.h"

#include <memory>

namespace kz::test {

// A driver with one request, for filters that are run through Execute or DoExecute.
class FilterRequestFixture : public FilterFixture {
protected:
    void SetUp() override {
        FilterFixture::SetUp();
        driver_->CreateDefRequest(driver_->GetSettingTemplate(), driver_->GetRequestTemplate());
        const int entry =
            Component(driver_->GetHiddenList())
                .createListCopyEx(Component(driver_->GetRequestTemplate()), "Entry 0", kEntryAppend);
        request_ = std::make_unique<CProcHead>(entry, *driver_);
    }
    void TearDown() override {
        request_.reset();
        FilterFixture::TearDown();
    }

    std::unique_ptr<CProcHead> request_;
};

}  // namespace kz::test
