#pragma once
#include <QDialog>
#include <memory>

class SettingsStore;
namespace settings {
class Ui_Dialog;
}

// Proxy, theme and delete option. Shows what the settings hold when it is
// opened; OK stores all five values (and saves them) and applies the theme
// at once, Cancel stores nothing. The combo boxes' items carry the keys the
// settings keep; their captions may be translated.
class SettingsDlg : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDlg(SettingsStore &settings, QWidget *parent = nullptr);
    ~SettingsDlg() override;

public slots:
    void acceptfunc();
    void rejectedfunc();

private:
    SettingsStore &m_settings;
    std::unique_ptr<settings::Ui_Dialog> ui;
};
