// The windows without textures and with dark user textures (white captions), for the
// screenshots; the other pictures show the built-in textures.
#include "config/global_section.h"
#include "core/settings_flags.h"
#include "platform/program_folder.h"
#include "ui/config_dialog.h"
#include "ui/prompt_dialog.h"
#include "ui/skin.h"
#include "ui/texture.h"
#include "ui/texture_choice.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QTabWidget>
#include <QTimer>

#include <string>

namespace sievo::test {
namespace {

// A dark picture of the user's: deep blue with a lighter weave, saved as a bitmap file.
std::string DarkTexture(const char* name, QColor base) {
    QImage img(40, 40, QImage::Format_RGB32);
    img.fill(base);
    QPainter p(&img);
    p.setPen(base.lighter(160));
    // Off the diagonal, which decides the text colour.
    for (int i = 3; i < 40; i += 8) {
        p.drawLine(i, 0, i + 40, 40);
        p.drawLine(i - 40, 0, i, 40);
    }
    p.end();
    std::string path = ProgramFolder() + name;
    img.save(QString::fromStdString(path), "BMP");
    return path;
}

void Pages(void (*shot)(const char*), const char* prefix) {
    ConfigDialog d;
    d.resize(460, 360);
    d.move(300, 160);
    d.show();
    shot((std::string(prefix) + "-config").c_str());
    d.Tabs()->setCurrentIndex(4);
    shot((std::string(prefix) + "-config-http").c_str());
    d.reject();
    UiPrompt p;
    p.title = "The Sievomat Asks...";
    p.text = "Block the pop-up of this page?";
    p.icon = MsgIcon::Question;
    p.buttons = {"Yes", "No"};
    PromptDialog box(p);
    box.move(520, 80);
    box.show();
    shot((std::string(prefix) + "-prompt").c_str());
    box.reject();
}

} // namespace

void SkinShots(void (*shot)(const char*)) {
    const uint32_t flags = SettingsFlags;
    SettingsFlags |= kSfNoTextures;
    TextureLoad();
    Pages(shot, "plain");

    SettingsFlags = flags;
    TexturePaths[kTexBack] = DarkTexture("night-back.bmp", QColor(22, 28, 58));
    TexturePaths[kTexFace1] = DarkTexture("night-face1.bmp", QColor(34, 22, 50));
    TexturePaths[kTexFace2] = DarkTexture("night-face2.bmp", QColor(20, 44, 40));
    TexturePaths[kTexInset] = DarkTexture("night-inset.bmp", QColor(70, 76, 96));
    TextureLoad();
    Pages(shot, "dark");
    QTimer::singleShot(0, [shot] {
        shot("texture-dialog");
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    QString chosen;
    (void)ChooseTextureFile(nullptr, TexturePaths[kTexBack], &chosen); // the picture is the point
    for (std::string& path : TexturePaths)
        path.clear();
    TextureLoad();
}

} // namespace sievo::test
