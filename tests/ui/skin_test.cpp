// Textures and the skin: which pictures are drawn, the text colour a picture gets, files that
// do not load, button faces, the plain style without textures, every window skinned, and a
// texture chosen on the Visuals page and then cancelled.
#include "ui_fixture.h"

#include "config/global_section.h"
#include "filters/filter_work_list.h"
#include "ui/add_url_dialog.h"
#include "ui/config_dialog.h"
#include "ui/filter_editors.h"
#include "ui/filter_list_dialog.h"
#include "ui/match_test_window.h"
#include "ui/proxy_selector.h"
#include "ui/skin.h"
#include "ui/skin_style.h"
#include "ui/texture.h"
#include "ui/texture_choice.h"

#include "support/log_capture.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <fstream>

namespace sievo::test {
namespace {

// Checks the skin by comparing pixels and palettes of real widgets with the loaded texture table.
// A test writes the global TexturePaths or SettingsFlags, calls TextureLoad to rebuild the table
// that TextureOf reads, and then looks at a window through BackgroundTexture, Grab and TextureAt.
// A changed path has no effect on the table until that load. The two TextureRules tests need no
// window and check the decisions alone: whether pictures are used, and which text colour one gets.
class SkinTest : public QtFixture {
protected:
    void TearDown() override {
        QtFixture::TearDown();
        // The paths are process-wide and point into this test's folder. Emptying them is what
        // makes the load below choose the built-in pictures.
        for (std::string& path : TexturePaths)
            path.clear();
        TextureLoad(); // the built-in pictures again for the tests that follow
    }
    // A picture file of one colour in the test's folder.
    std::string Picture(const char* name, QColor colour, int w = 24, int h = 24) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(colour);
        std::string path = home.slash() + name;
        // No format is passed, so the suffix of the name decides how the file is written.
        EXPECT_TRUE(img.save(QString::fromStdString(path)));
        return path;
    }
    // Coordinates wrap around like a tiled brush: x = 30 in a picture 24 wide reads column 6.
    static QRgb At(const QPixmap& picture, int x, int y) {
        QImage img = picture.toImage();
        return img.pixel(x % img.width(), y % img.height());
    }
    static QRgb TextureAt(int texture, int x, int y) { return At(TextureOf(texture).picture, x, y); }
    // The texture the widget's background is tiled with, or -1.
    static int BackgroundTexture(const QWidget* w) {
        const QBrush& b = w->palette().brush(QPalette::Window);
        // No picture at all gives -1; a picture that is not in the current table gives -2. The
        // difference keeps a widget that still shows an old picture from passing as plain.
        if (b.style() != Qt::TexturePattern) return -1;
        // Compares the identity of the pixmap, not its colours, so two textures filled with the
        // same colour are still told apart.
        for (int t = 0; t < kTextureCount; ++t)
            if (b.texture().cacheKey() == TextureOf(t).picture.cacheKey()) return t;
        return -2;
    }
    // One fixed pixel format, so that two grabs can be compared with ==.
    static QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// Paints a diagonal with one pixel for each step along the shorter side. A 100 by 10 picture has
// step 10 and gets (0,0), (10,1) up to (90,9); a 30 by 20 one has step 1 after the integer
// division and ends at (19,19).
QImage Striped(int w, int h, QColor fill, QColor diagonal) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    const int shorter = std::min(w, h), step = std::max(w, h) / shorter;
    for (int i = 0; i < shorter; ++i)
        img.setPixelColor(w >= h ? i * step : i, w >= h ? i : i * step, diagonal);
    return img;
}

TEST(TextureRules, BitmapsUnlessThePaletteDisplayOrNoTexturesAndNotForced) {
    // All eight combinations. Forcing wins over both other conditions; without it, either a
    // palette display or the no-textures flag is enough to switch the pictures off.
    struct Case {
        bool palette;
        uint32_t flags;
        bool bitmaps;
    } cases[] = {{false, 0, true},
                 {false, kSfNoTextures, false},
                 {false, kSfForceTextures, true},
                 {false, kSfNoTextures | kSfForceTextures, true},
                 {true, 0, false},
                 {true, kSfNoTextures, false},
                 {true, kSfForceTextures, true},
                 {true, kSfNoTextures | kSfForceTextures, true}};
    for (const Case& c : cases)
        EXPECT_EQ(UseTextureBitmaps(c.palette, c.flags), c.bitmaps) << c.palette << " " << c.flags;
}

TEST(TextureRules, TextIsWhiteWhenTheDiagonalAveragesAtMost128) {
    // 128 is the last average that gives white text and 129 the first that gives black. The mixed
    // colour averages (250 + 20 + 100) / 3, about 123, so it gets white although its red is far
    // above the limit. The striped cases have a fill that would give the opposite answer if it
    // were counted.
    struct Case {
        const char* what;
        QImage picture;
        QColor text;
    } cases[] = {
        {"grey 128", Striped(16, 16, QColor(128, 128, 128), QColor(128, 128, 128)), Qt::white},
        {"grey 129", Striped(16, 16, QColor(129, 129, 129), QColor(129, 129, 129)), Qt::black},
        {"the three channels averaged", Striped(8, 8, QColor(250, 20, 100), QColor(250, 20, 100)), Qt::white},
        {"wide: only the diagonal counts", Striped(100, 10, Qt::white, Qt::black), Qt::white},
        {"tall: only the diagonal counts", Striped(10, 100, Qt::white, Qt::black), Qt::white},
        {"dark off the diagonal", Striped(30, 20, Qt::black, Qt::white), Qt::black},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextureTextColour(c.picture), c.text) << c.what;
}

TEST_F(SkinTest, AFileThatDoesNotLoadFallsBackToTheBuiltInWithOneLogLine) {
    // Starts with the two letters of a real bitmap, so those alone do not give it away.
    const std::string garbage = home.slash() + "garbage.bmp";
    std::ofstream(garbage) << "BM this is no bitmap at all";
    const std::string empty = home.slash() + "empty.png";
    // Opening the stream already creates the file; with nothing written it stays at zero bytes.
    std::ofstream(empty).flush();
    const std::string good = Picture("dark.png", QColor(20, 30, 60));
    for (const std::string& bad : {home.slash() + "missing.bmp", garbage, empty}) {
        // A new capture for each round, so the counts below belong to one load.
        LogCapture log;
        TexturePaths[kTexBack] = good;
        // Set again in every round, because the failed load clears it.
        TexturePaths[kTexFace1] = bad;
        TextureLoad();
        // The first count shows that the good file caused no failure line, the second that the one
        // line names the bad file.
        EXPECT_EQ(log.CountPrefix("RFailed to load texture bitmap: "), 1) << log.All();
        EXPECT_EQ(log.CountPrefix("RFailed to load texture bitmap: " + bad + " ("), 1) << log.All();
        EXPECT_EQ(TexturePaths[kTexFace1], "") << bad; // not saved again
        EXPECT_EQ(TextureOf(kTexFace1).picture.toImage().convertToFormat(QImage::Format_RGB32),
                  BuiltInTexture(kTexFace1).convertToFormat(QImage::Format_RGB32));
        // The good one beside it loaded.
        EXPECT_EQ(TexturePaths[kTexBack], good);
        EXPECT_EQ(QColor(TextureAt(kTexBack, 3, 3)), QColor(20, 30, 60));
        // (20 + 30 + 60) / 3 is about 37, well under the limit of 128, so the text is white.
        EXPECT_EQ(TextureOf(kTexBack).text, QColor(Qt::white));
    }
}

TEST_F(SkinTest, ButtonFacesComeFromTheButtonTextureAndGreyedOnesFromTheWindows) {
    TextureLoad();
    QDialog d;
    d.setObjectName("prompt"); // Face1
    ApplySkin(&d);
    d.resize(300, 120);
    auto* wide = new QPushButton("Wide", &d);
    wide->setGeometry(10, 10, 120, 30);
    auto* narrow = new QPushButton("N", &d);
    // Only 30 pixels wide, which is what selects the narrow face instead of the normal one.
    narrow->setGeometry(140, 10, 30, 30);
    auto* on = new QPushButton("On", &d);
    on->setCheckable(true);
    on->setChecked(true);
    on->setGeometry(180, 10, 100, 30);
    auto* off = new QPushButton("Off", &d);
    off->setEnabled(false);
    off->setGeometry(13, 57, 100, 30);
    d.show();
    const QPoint inside(6, 6); // within the border, away from the caption
    // The member from is the point of the texture expected under the first sampled pixel. Enabled
    // buttons start at a fixed offset for their state. The disabled one starts at its own position
    // in the dialog, (13,57) plus (6,6), so its face continues the background around it.
    struct Case {
        QPushButton* button;
        int texture;
        QPoint from;
    } cases[] = {{wide, kTexButton, kFaceNormal + inside},
                 {narrow, kTexButton, kFaceNarrow + inside},
                 {on, kTexButton, kFacePressed + inside},
                 {off, kTexFace1, off->pos() + inside}};
    // A strip of pixels, so that neighbouring offsets cannot pass for each other.
    for (const Case& c : cases) {
        const QImage face = Grab(c.button);
        for (int dx = 0; dx < 12; ++dx)
            EXPECT_EQ(QColor(face.pixel(inside + QPoint(dx, 0))),
                      QColor(TextureAt(c.texture, c.from.x() + dx, c.from.y())))
                << c.button->text().toStdString() << " +" << dx;
    }
    // The focus shift is asked from the style directly, which needs no button that really holds
    // the focus.
    EXPECT_EQ(SkinStyle::FaceOffset(QStyle::State_HasFocus, 120), kFaceNormal + kFaceFocusShift);
}

TEST_F(SkinTest, NoTexturesLeavesThePlainDesktopStyle) {
    // Draws a reference button in a bare widget that has not been given to ApplySkin. Caption,
    // size and default state have to agree with the dialog's Cancel button, or the images would
    // differ for reasons other than the skin.
    auto plain_button = [] {
        QWidget reference;
        reference.resize(200, 60);
        auto* b = new QPushButton("Cancel", &reference);
        b->setAutoDefault(false);
        b->setGeometry(0, 0, 90, 28);
        reference.show();
        return Grab(b);
    };
    // Plain first and textured second, so the second round also shows that textures come back
    // after having been off.
    for (bool textures : {false, true}) {
        SettingsFlags = textures ? 0u : kSfNoTextures;
        TextureLoad();
        EXPECT_EQ(TexturesInUse(), textures);
        ConfigDialog d;
        d.show();
        auto* cancel = d.findChild<QPushButton*>("c2");
        cancel->setFixedSize(90, 28);
        // Lets the new fixed size take effect before the button is grabbed.
        QApplication::processEvents();
        EXPECT_EQ(BackgroundTexture(&d), textures ? kTexBack : -1);
        EXPECT_EQ(BackgroundTexture(d.Tabs()->widget(0)), textures ? kTexFace1 : -1);
        // The images must be equal without textures and must differ with them; the second half
        // guards against a comparison that would match anything.
        EXPECT_EQ(Grab(cancel) == plain_button(), !textures);
        d.reject();
    }
}

TEST_F(SkinTest, EveryWindowIsSkinnedWithItsTexture) {
    TextureLoad();
    ASSERT_EQ(ui.CreateMainWindow(), 1);
    ui.Main()->show();
    EXPECT_EQ(BackgroundTexture(ui.Main()), kTexBack);
    for (const char* panel : {"c1000", "c1006"})
        EXPECT_EQ(BackgroundTexture(ui.Main()->findChild<QGroupBox*>(panel)), kTexFace2) << panel;
    ASSERT_EQ(ui.OpenLog(), 1);
    EXPECT_EQ(BackgroundTexture(ui.Log()), kTexBack);

    // Declared outside the table because the editors and the match test window work on them and
    // must not outlive them.
    FilterWorkList web(FilterSet::Web), headers(FilterSet::Header);
    QLineEdit field;
    MatchTestSources sources;
    sources.expression = &field;
    struct Case {
        const char* what;
        // A function instead of a finished window, so each window is built right before its check
        // and deleted before the next one.
        std::function<QDialog*()> make;
        int texture;
    } cases[] = {
        {"web filters", [] { return new FilterListDialog(FilterSet::Web); }, kTexBack},
        {"header filters", [] { return new FilterListDialog(FilterSet::Header); }, kTexBack},
        {"web editor", [&] { return new WebFilterEditor(web, EditMode::New, 0); }, kTexFace2},
        {"header editor", [&] { return new HeaderFilterEditor(headers, EditMode::New, 0); }, kTexFace2},
        {"match test", [&] { return new MatchTestWindow(sources, "x"); }, kTexFace1},
        {"configuration", [] { return new ConfigDialog; }, kTexBack},
        {"proxy selector", [] { return new ProxySelector; }, kTexBack},
        {"new proxies", [] { return new NewProxyDialog; }, kTexFace2},
        {"proxy options", [] { return new ProxyOptionsDialog; }, kTexFace1},
        {"add URL", [] { return new AddUrlDialog(0, "ads.example/*", nullptr); }, kTexFace1},
        {"prompt", [] { return new PromptDialog(UiPrompt{}); }, kTexFace1},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QDialog> d(c.make());
        d->show();
        EXPECT_EQ(BackgroundTexture(d.get()), c.texture) << c.what;
        d->reject();
    }
    // The start value is not a texture number, so the test fails if the timer never finds the box.
    int about = -1;
    // Queued first, because ShowAboutBox returns only after the box has been closed.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "about" && w->isVisible()) {
                about = BackgroundTexture(w);
                static_cast<QDialog*>(w)->accept();
            }
    });
    ShowAboutBox(nullptr);
    EXPECT_EQ(about, kTexFace1);
}

TEST_F(SkinTest, AnEmptyFilterListShowsBackAlignedToItsDialog) {
    // A gradient, so that a pattern started anywhere else shows other pixels.
    QImage ramp(32, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ramp.setPixel(x, y, qRgb(x * 8, y * 8, 90));
    TexturePaths[kTexBack] = home.slash() + "ramp.png";
    ASSERT_TRUE(ramp.save(QString::fromStdString(TexturePaths[kTexBack])));
    TextureLoad();
    FilterListDialog d(FilterSet::Web);
    d.show();
    QWidget* rows = d.List()->viewport();
    // The same point in two systems: the grab is read in the list's own coordinates and the
    // texture in the dialog's, since the pattern starts at the dialog's corner.
    const QPoint at(7, 5), in_dialog = rows->mapTo(&d, at);
    // A row at the top would cover the sampled point.
    EXPECT_EQ(d.List()->topLevelItemCount(), 0);
    EXPECT_EQ(QColor(Grab(rows).pixel(at)), QColor(TextureAt(kTexBack, in_dialog.x(), in_dialog.y())));
}

TEST_F(SkinTest, DarkTexturesWriteWhiteAndLightOnesBlackInEveryKindOfControl) {
    ASSERT_EQ(ui.CreateMainWindow(), 1);
    MainWindow* w = ui.Main();
    w->show();
    // The window and its controls are created once, before the loop, so each load has to reach
    // controls that are already open.
    auto* menu = w->findChild<QMenuBar*>();
    QWidget* box = w->Control(1001); // inside a panel with a style sheet of its own
    for (QColor fill : {QColor(20, 20, 50), QColor(230, 230, 210)}) {
        // Lightness stands in for the average along the diagonal. For these two fills both agree:
        // the averages are 30 and about 223, on either side of 128.
        const QColor text = fill.lightness() < 128 ? Qt::white : Qt::black;
        // The second round overwrites the same files, so the paths stay equal and the load has to
        // read the contents again.
        TexturePaths[kTexBack] = Picture("back.png", fill);
        TexturePaths[kTexFace2] = Picture("face2.png", fill);
        TextureLoad();
        EXPECT_EQ(menu->palette().color(QPalette::ButtonText), text);
        EXPECT_EQ(box->palette().color(QPalette::WindowText), text);
        EXPECT_EQ(BackgroundTexture(w->findChild<QGroupBox*>("c1000")), kTexFace2);
    }
    // A load that switches textures off reaches the open windows.
    SettingsFlags |= kSfNoTextures;
    ui.SettingsChanged();
    // The change may reach the open window later than the call returns, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return BackgroundTexture(w) == -1; }));
    EXPECT_EQ(box->palette().color(QPalette::WindowText),
              QApplication::palette().color(QPalette::WindowText));
}

TEST_F(SkinTest, ATextureChosenAndCancelledLeavesTheOldOne) {
    const std::string old_back = Picture("old.png", QColor(220, 200, 160));
    const std::string new_back = Picture("new.png", QColor(40, 90, 40));
    const std::string dark_face = Picture("night.png", QColor(10, 10, 40));
    TexturePaths[kTexBack] = old_back;
    TextureLoad();
    {
        // The block ends the dialog before the checks below, so they see what it leaves behind.
        ConfigDialog d;
        d.show();
        // Takes effect on the shared table at once, before OK is clicked. Cancel therefore has to
        // restore the paths and also load the old pictures again.
        d.SetTexture(kTexBack, QString::fromStdString(new_back));
        d.SetTexture(kTexFace1, QString::fromStdString(dark_face));
        // Shown at once: the dialog's background, and white captions on the dark page.
        EXPECT_EQ(QColor(TextureAt(kTexBack, 0, 0)), QColor(40, 90, 40));
        EXPECT_EQ(BackgroundTexture(&d), kTexBack);
        EXPECT_EQ(d.Switch(kSfNoTextures)->palette().color(QPalette::WindowText), QColor(Qt::white));
        // The button "c2" is Cancel; "c1", further down, is OK.
        d.findChild<QPushButton*>("c2")->click();
    }
    EXPECT_EQ(TexturePaths[kTexBack], old_back);
    EXPECT_EQ(TexturePaths[kTexFace1], "");
    // The old picture itself is back, not only its path.
    EXPECT_EQ(QColor(TextureAt(kTexBack, 0, 0)), QColor(220, 200, 160));
    EXPECT_EQ(TextureOf(kTexFace1).text, QColor(Qt::black));

    // OK keeps the choice, "Default" included, and marks the configuration changed.
    {
        ConfigDialog d;
        d.show();
        // An empty name is the "Default" choice: it has to replace the old path with an empty one,
        // not count as no choice.
        d.SetTexture(kTexBack, {});
        d.SetTexture(kTexFace2, QString::fromStdString(new_back));
        d.findChild<QPushButton*>("c1")->click();
        EXPECT_FALSE(d.isVisible());
    }
    EXPECT_EQ(TexturePaths[kTexBack], "");
    EXPECT_EQ(TexturePaths[kTexFace2], new_back);
    EXPECT_TRUE(SettingsFlags & kSfConfigChanged);
}

TEST_F(SkinTest, TheTextureDialogEndsAtOnceOnDefault) {
    // Queues the answer before the dialog exists, because ChooseTextureFile blocks until it is
    // closed. The timer then waits up to five seconds for the modal window to appear. "c1082"
    // clicks the button of that name; any other word rejects the dialog.
    auto answer = [](const char* button) {
        QTimer::singleShot(0, [button] {
            (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; },
                                  5000); // checked
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // Without a file dialog nothing is answered here.
            if (!d) return;
            EXPECT_EQ(d->windowTitle(), kTextureDialogTitle);
            if (QString(button) == "c1082") {
                if (auto* b = d->findChild<QPushButton*>(button)) b->click();
            } else {
                d->reject();
            }
        });
    };
    // A marker value: neither the default choice nor a cancelled dialog may write to the output
    // name, as the last check shows.
    QString file = "untouched";
    answer("c1082");
    EXPECT_EQ(ChooseTextureFile(nullptr, "", &file), TextureChoice::kDefault);
    answer("cancel");
    EXPECT_EQ(ChooseTextureFile(nullptr, home.slash() + "old.bmp", &file), TextureChoice::kCancelled);
    EXPECT_EQ(file, "untouched");
}

} // namespace
} // namespace sievo::test
