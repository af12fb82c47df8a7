#pragma once
#include <QDialog>
#include <memory>

namespace settings {
class Ui_Dialog;
}

// Proxy, theme and delete option. Shows what the configuration holds when it
// is opened; OK stores all five values and applies the theme at once, Cancel
// stores nothing.
class SettingsDlg : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDlg(QWidget *parent = nullptr);
    ~SettingsDlg() override;

public slots:
    void acceptfunc();
    void rejectedfunc();

private:
    std::unique_ptr<settings::Ui_Dialog> ui;
};
