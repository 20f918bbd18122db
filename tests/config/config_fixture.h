#pragma once
// Each test starts from the state of a fresh process: a private program folder (with the proxy
// credential store in it), a recording desktop, default settings and nothing loaded.

#include "config/config_file.h"
#include "config/config_load.h"
#include "config/global_section.h"
#include "config/window_slots.h"
#include "core/app_state.h"
#include "filters/blocklist.h"
#include "log/config_report.h"
#include "platform/program_folder.h"
#include "support/recording_ui.h"
#include "support/temp_dir.h"
#include "upstream/proxy_auth_store.h"
#include "upstream/proxy_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sievo {

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUi(&ui_);
        InstallBlockListHooks();
        SetProgramFolder(home_.slash());
        SetProxyAuthStoreFolder(home_.slash());
        SetCurrentConfigPath("");
        SetConfigUiReady(false);
        gApp = AppState{};
        SettingsFlags = 0;
        Port = kDefaultPort;
        PortOverride = 0;
        gCounters.ActiveConnections = 0;
        SetMaxCapURL(kDefaultMaxCapURL);
        ClearWindowSlots();
        FreeConfig();
        drops_.clear();
        SetConfigDropSink(nullptr);
    }
    void TearDown() override {
        SetConfigDropSink(nullptr);
        FreeConfig();
        SetUi(nullptr);
    }

    // Writes a file into the program folder; returns its path.
    std::string Write(const std::string& name, const std::string& text) { return home_.Write(name, text); }
    std::string Read(const std::string& path) { return test::ReadFile(path); }

    // Full load of text; 1 or 0 as ReadConfig.
    int Load(const std::string& text, const std::string& name = "load.cfg") {
        return ReadConfig(Write(name, text), kFullLoad);
    }
    // Saves the configuration into the program folder and returns the bytes written.
    std::string Save(const std::string& name = "saved.cfg") {
        std::string path = home_.slash() + name;
        EXPECT_EQ(WriteConfig(path), 1) << path;
        return Read(path);
    }

    // Records every drop a reader reports, as "section|record|why".
    void ListenForDrops() { SetConfigDropSink(&ConfigTest::OnDrop); }
    static void OnDrop(std::string_view section, std::string_view record, std::string_view why) {
        drops_.push_back(std::string(section) + "|" + std::string(record) + "|" + std::string(why));
    }

    test::TempDir home_;
    test::RecordingUi ui_;
    static inline std::vector<std::string> drops_;
};

} // namespace sievo
