#pragma once
// Starts each test with an empty proxy state and a private credential store folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "upstream/proxy_auth_store.h"
#include "upstream/proxy_list.h"

namespace sievo {

class ProxyStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(store_.path().empty());
        folder_ = store_.slash();
        SetProxyAuthStoreFolder(folder_);
        ProxyStateReset();
    }
    void TearDown() override { ProxyStateReset(); }

    // Publishes a list parsed from the texts; returns its entries.
    std::vector<ProxyRef> MakeList(const std::vector<std::string>& texts) {
        for (const std::string& t : texts) {
            auto e = ParseProxyEntry(t);
            EXPECT_NE(e, nullptr) << t;
            (void)ProxyListAdd(std::move(e)); // setup
        }
        return ProxyListSnapshot()->entries;
    }

    test::TempDir store_;
    std::string folder_;
};

} // namespace sievo
