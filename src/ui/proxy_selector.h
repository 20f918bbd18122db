#pragma once
// "External Proxy Dialog": the external proxy list edited in place with marks, so that Cancel
// puts back exactly what was there; "Enter New Proxy server" and "Advanced Proxy Settings".

#include "upstream/proxy_list_edit.h"

#include <QDialog>

#include <memory>
#include <thread>
#include <vector>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QLineEdit;

namespace sievo {

inline constexpr const char* kProxySelectorTitle = "External Proxy Dialog";
inline constexpr const char* kNewProxyTitle = "Enter New Proxy server";
inline constexpr const char* kProxyOptionsTitle = "Advanced Proxy Settings";
inline constexpr int kSlotProxySelector = 3;

class ProxySelector : public QDialog {
public:
    explicit ProxySelector(QWidget* parent = nullptr);
    ~ProxySelector() override;

    void reject() override;
    void done(int r) override;

    QComboBox* Entries() const { return entries_; }
    QLabel* Status() const { return status_; }
    // The commands, as the buttons and the field's menu run them.
    void Apply();
    void Show(const ProxyEditResult& r);
    void AddLines(const QString& text);
    void EditSelected();
    void Remove();
    void Clear();
    void Options();
    // "Test" starts a test of the selected entry on its own thread, "Abort" ends it.
    void TestOrAbort();
    bool Testing() const { return tester_.joinable(); }
    // The test server's port; 0 takes the standard one.
    void SetTestPort(int port) { test_port_ = port; }

private:
    void Fill(const ProxyRef& select);
    ProxyRef Selected() const;

    void TestEnded(int result);
    void LockControls(bool testing);

    class TestStatus;
    ProxySelectorSaved saved_;
    std::unique_ptr<TestStatus> test_status_;
    std::thread tester_;
    int test_port_ = 0;
    bool aborted_ = false;        // the user pressed "Abort" during this test
    std::vector<ProxyRef> shown_; // the drop-down's rows
    QComboBox* entries_;
    QLabel* status_;
};

class NewProxyDialog : public QDialog {
public:
    explicit NewProxyDialog(QWidget* parent = nullptr);
    QPlainTextEdit* Text() const { return text_; }

private:
    QPlainTextEdit* text_;
};

class ProxyOptionsDialog : public QDialog {
public:
    explicit ProxyOptionsDialog(QWidget* parent = nullptr);
    void accept() override;

private:
    QLineEdit *count_, *user_, *password_;
};

// Opens the selector (modal).
void RunProxySelector(QWidget* parent);

} // namespace sievo
