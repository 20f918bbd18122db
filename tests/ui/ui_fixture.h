#pragma once
// The Qt seam installed for one test, in a program folder of its own, and the waits that let
// the UI thread (the test's own) work while other threads wait for it.

#include "config/config_file.h"
#include "config/config_gate.h"
#include "core/app_state.h"
#include "log/log.h"
#include "platform/program_folder.h"
#include "support/recording_ui.h"
#include "support/temp_dir.h"
#include "ui/log_window.h"
#include "ui/main_window.h"
#include "ui/prompt_dialog.h"
#include "ui/qt_ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace sievo::test {

// Quitting is counted instead of ending the test's own loop; documents are recorded, not opened.
class TestQtUi : public QtUi {
public:
    void Quit(int) override { ++quits; }
    int OpenDocument(std::string_view name) override {
        opened.emplace_back(name);
        return 1;
    }
    std::atomic<int> quits{0};
    std::vector<std::string> opened; // UI thread only
};

class QtFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolder(home.slash());
        gApp = AppState{};
        SettingsFlags = kSfEnable | kSfFilterHTML | kSfFilterHeadersOut | kSfFilterHeadersIn;
        LogResetForTest();
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<QDialog*>(w); d && d->isVisible()) d->reject();
        ui.Close();
        QApplication::processEvents();
        LogResetForTest();
        SettingsFlags = 0;
        gApp = AppState{};
    }

public:
    // Frees a configuration the test loaded, once no request uses it.
    static void FreeConfigWhenIdle() {
        if (WaitForIdle(IdleWait::NoPrompt)) {
            FreeConfig();
            LockLeave(kLockConfig);
        }
    }
    // Processes events until cond holds; false after timeout_ms.
    static bool WaitUntil(const std::function<bool()>& cond, int timeout_ms = 10000) {
        return QTest::qWaitFor(cond, timeout_ms);
    }
    // The visible prompt titled so, or nullptr.
    static PromptDialog* OpenPrompt(const QString& title = {}) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<PromptDialog*>(w);
                d && d->isVisible() && (title.isEmpty() || d->windowTitle() == title))
                return d;
        return nullptr;
    }
    static PromptDialog* WaitForPrompt(const QString& title = {}, int timeout_ms = 10000) {
        PromptDialog* found = nullptr;
        WaitUntil([&] { return (found = OpenPrompt(title)) != nullptr; }, timeout_ms);
        return found;
    }
    // The button of a prompt by its text.
    static QAbstractButton* ButtonOf(QWidget* d, const QString& text) {
        for (auto* b : d->findChildren<QAbstractButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // Runs act on the context menu that field is about to show, then closes the menu.
    static void WithFieldMenu(QWidget* field, const std::function<void(QMenu*)>& act) {
        QTimer::singleShot(50, [act] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            act(menu);
            menu->close();
        });
        Q_EMIT field->customContextMenuRequested(QPoint(2, 2));
    }
    // The entry reached through submenus by their texts; the last text may be the start of one.
    static QAction* MenuEntry(QMenu* menu, const QStringList& path) {
        for (int i = 0; menu && i < path.size(); ++i) {
            QAction* found = nullptr;
            for (QAction* a : menu->actions())
                if (a->text() == path[i] || (i + 1 == path.size() && a->text().startsWith(path[i]))) {
                    found = a;
                    break;
                }
            if (!found || i + 1 == path.size()) return found;
            menu = found->menu();
        }
        return nullptr;
    }
    // Chooses the entry of field's context menu that path names.
    static void ChooseInMenu(QWidget* field, const QStringList& path) {
        WithFieldMenu(field, [path](QMenu* menu) {
            if (QAction* a = MenuEntry(menu, path)) a->trigger();
        });
    }
    // Clicks a button of the prompt that is about to open on this thread (a modal exec).
    static void ClickWhenOpen(const QString& title, const QString& button) {
        QTimer::singleShot(0, [title, button] {
            if (PromptDialog* d = WaitForPrompt(title))
                if (QAbstractButton* b = ButtonOf(d, button)) b->click();
        });
    }

protected:
    TempDir home;
    TestQtUi ui;
    UiScope scope{&ui};
};

} // namespace sievo::test
