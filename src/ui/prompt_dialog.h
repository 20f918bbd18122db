#pragma once
// The box every prompt and message of the program is shown in: icon, text, an optional
// read-only field (a certificate), a row of buttons. It stays on top of other windows.

#include "platform/ui_seam.h"

#include <QDialog>

#include <functional>

namespace sievo {

class PromptDialog : public QDialog {
public:
    explicit PromptDialog(const UiPrompt& prompt, QWidget* parent = nullptr);

    // The index a dialog result stands for: button i ends with i + 1, the close box with 0,
    // which counts as the cautious answer.
    static int IndexOf(int result, const UiPrompt& prompt);
    // With a handler, a button does not end the dialog: the handler gets its index.
    void SetChoiceHandler(std::function<void(int)> handler) { handler_ = std::move(handler); }

private:
    std::function<void(int)> handler_;
};

// The about box: the program's picture and its version.
void ShowAboutBox(QWidget* parent);

inline constexpr const char* kSavePromptTitle = "Save Configuration Changes";
inline constexpr const char* kSavePromptText =
    "Some program settings have changed.\n\nDo you want to save those changes to the current "
    "configuration file?";
enum SaveAnswer { kSaveChanges = 0, kForgetChanges = 1, kDontQuit = 2 };
// The prompt at exit when the configuration has unsaved changes.
int AskSaveChanges();

} // namespace sievo
