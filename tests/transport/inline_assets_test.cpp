// What a page inside a decrypted tunnel carries of the html folder: a style sheet only whole
// and only when it cannot end its style element early, a picture as a data: URL.

#include "platform/program_folder.h"
#include "support/temp_dir.h"
#include "transport/inline_assets.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

class InlineAssetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = ProgramFolder();
        SetProgramFolder(home_.slash());
    }
    void TearDown() override { SetProgramFolder(saved_); }
    void Put(const std::string& name, const std::string& text) { home_.Write("html/" + name, text); }

private:
    test::TempDir home_;
    std::string saved_;
};

TEST_F(InlineAssetsTest, AStyleSheetGoesInOnlyWhenItKeepsToItsElement) {
    const struct {
        const char* name;
        std::string css; // "" leaves the file out
        std::string inlined;
    } cases[] = {
        {"a sheet", "b { color: red; }\n", "<style>\nb { color: red; }\n</style>\n"},
        {"a sheet that would end its element", "b { content: '</style><script>'; }\n", ""},
        {"a sheet at the limit", std::string(kInlineAssetMax, ' '),
         "<style>\n" + std::string(kInlineAssetMax, ' ') + "</style>\n"},
        {"a sheet over the limit", std::string(kInlineAssetMax + 1, ' '), ""},
        {"no sheet", "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "s" + std::to_string(n++) + ".css";
        if (!c.css.empty()) Put(file, c.css);
        EXPECT_EQ(InlineStyle(file.c_str()), c.inlined);
    }
}

TEST_F(InlineAssetsTest, APictureBecomesADataUrl) {
    Put("p.gif", "GIF89a");
    EXPECT_EQ(InlinePictureUrl("p.gif", "image/gif"), "data:image/gif;base64,R0lGODlh");
    EXPECT_EQ(InlinePictureUrl("missing.gif", "image/gif"), "");
    Put("big.jpg", std::string(kInlineAssetMax + 1, 'x'));
    EXPECT_EQ(InlinePictureUrl("big.jpg", "image/jpeg"), "");
}

} // namespace
} // namespace sievo
