#pragma once
// "Preference Settings": five pages over the settings that are not filters. Nothing is applied
// before OK; OK closes only when every step of the apply succeeded.

#include "config/config_apply.h"

#include "config/global_section.h"

#include <QDialog>

#include <array>

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QTabWidget;
class QTreeWidget;
class QRadioButton;

namespace sievo {

inline constexpr const char* kConfigDialogTitle = "Preference Settings";
inline constexpr const char* kNewBlockListName = "NewItem";

class ConfigDialog : public QDialog {
public:
    explicit ConfigDialog(QWidget* parent = nullptr);

    void accept() override;
    // Cancel also puts back the textures chosen meanwhile.
    void reject() override;

    QTabWidget* Tabs() const { return tabs_; }
    // The check box of a switch (a kSf bit of kConfigDialogSwitches).
    QAbstractButton* Switch(uint32_t bit) const;
    QTreeWidget* BlockLists() const { return lists_; }
    // What the pages hold now, as OK hands it over.
    ConfigPages Gather() const;

    // The blocklist page's buttons, as they run.
    void AddBlockList(const QString& file);
    void DeleteBlockList();
    void ChooseBlockListFile(const QString& file);
    // A texture of the Visuals page, as chosen: a picture file, or empty for the built-in
    // one. It shows at once; OK keeps it, Cancel puts the old one back.
    void SetTexture(int texture, const QString& file);

private:
    QWidget* VisualsPage();
    QWidget* StartupPage();
    QWidget* AccessPage();
    QWidget* BlockfilePage();
    QWidget* HttpPage();
    QCheckBox* AddSwitch(QWidget* page, uint32_t bit, int id, const char* text);
    void Follow();
    void SslClicked(bool on);
    QString ChooseBlockListPath() const;
    void ChooseTexture(int texture);
    void ShowFault(ConfigField fault);

    ConfigPages start_;
    QTabWidget* tabs_;
    std::vector<std::pair<uint32_t, QAbstractButton*>> switches_;
    QLineEdit *autorun_ = nullptr, *bypass_ = nullptr, *from_ = nullptr, *to_ = nullptr;
    QLineEdit *prefix_ = nullptr, *port_ = nullptr, *listen_ = nullptr, *timeout_ = nullptr;
    QRadioButton *only_here_ = nullptr, *range_ = nullptr;
    QTreeWidget* lists_ = nullptr;
    bool lists_changed_ = false;
    // The texture files before this dialog changed them; bit n set once texture n changed.
    std::array<std::string, kTextureCount> textures_before_;
    unsigned textures_changed_ = 0;
};

// Opens the dialog (modal); true when OK applied it.
bool RunConfigDialog(QWidget* parent);

} // namespace sievo
