#pragma once
// Starts each test with an empty proxy state and a private credential store folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "upstream/proxy_auth_store.h"
#include "upstream/proxy_list.h"

namespace sievo {

class ProxyStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sievo-upstream-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder_ = std::string(tmpl) + "/";
        SetProxyAuthStoreFolder(folder_);
        ProxyStateReset();
    }
    void TearDown() override {
        ProxyStateReset();
        std::filesystem::remove_all(folder_);
    }

    // Publishes a list parsed from the texts; returns its entries.
    std::vector<ProxyRef> MakeList(const std::vector<std::string> &texts) {
        for (const std::string &t : texts) {
            auto e = ParseProxyEntry(t);
            EXPECT_NE(e, nullptr) << t;
            ProxyListAdd(std::move(e));
        }
        return ProxyListSnapshot()->entries;
    }

    std::string folder_;
};

} // namespace sievo
