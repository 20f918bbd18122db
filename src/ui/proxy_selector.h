#pragma once
// "External Proxy Dialog": the external proxy list edited in place with marks, so that Cancel
// puts back exactly what was there; "Enter New Proxy server" and "Advanced Proxy Settings".

#include "upstream/proxy_list_edit.h"

#include <QDialog>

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

private:
    void Fill(const ProxyRef& select);
    ProxyRef Selected() const;

    ProxySelectorSaved saved_;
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
