#pragma once
// "Add URL to Blockfile": an entry typed or taken from the clipboard or the recent URLs,
// appended to a chosen blocklist. Opened from the tray menu (UI thread) and by $ADDLSTBOX on
// a client thread, which waits for it.

#include <QDialog>

#include <string>

class QComboBox;

namespace sievo {

inline constexpr const char* kAddUrlDialogTitle = "Add URL to Blockfile";
inline constexpr int kSlotAddUrl = 8;
inline constexpr int kAddUrlMaxLength = 4095;

// What follows "://" when it starts within the first six characters; else "" (clipboard) or
// the text itself (a recent URL without a scheme gives an empty entry too).
std::string UrlWithoutScheme(const std::string& text);

class AddUrlDialog : public QDialog {
public:
    // list: the blocklist chosen first; url: the entry, or null to paste the clipboard's.
    AddUrlDialog(int list, const char* url, const char* title);
    // The blocklist add result once the dialog ended with OK, else 0.
    int Added() const { return added_; }
    QComboBox* Entry() const { return entry_; }
    QComboBox* Lists() const { return lists_; }

protected:
    void done(int r) override;

private:
    void Add();
    int Chosen() const;

    QComboBox* entry_;
    QComboBox* lists_;
    int list_;
    int added_ = 0;
};

// The dialog on the UI thread, whichever thread asks; the result as the add-URL hook gives it.
int RunAddUrlDialog(int list, const char* url, const char* title);

} // namespace sievo
