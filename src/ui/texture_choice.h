#pragma once
// Choosing a texture on the configuration dialog's Visuals page: the swatches that show the
// textures, and the file dialog that picks a new picture or the built-in one.

#include <QAbstractButton>

#include <string>

namespace sievo {

inline constexpr const char* kTextureDialogTitle = "Load a new texture bitmap";

// Filled with its texture and labelled in that texture's text colour.
class TextureSwatch : public QAbstractButton {
public:
    TextureSwatch(int texture, int id, const QString& text, QWidget* parent = nullptr);
    int Which() const { return texture_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int texture_;
};

enum class TextureChoice { kCancelled, kDefault, kFile };

// "Load a new texture bitmap", starting at the current file (or "[none]"); its "Default"
// button ends it at once with kDefault. *file gets the chosen path with kFile.
TextureChoice ChooseTextureFile(QWidget* parent, const std::string& current, QString* file);

} // namespace sievo
