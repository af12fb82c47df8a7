#pragma once
#include <QDialog>
#include <memory>

class SettingsStore;
namespace settings {
class Ui_Dialog;
}

// Proxy (with the user name and password of a proxy that asks for them, and
// for an HTTP proxy the note that its link is not encrypted), theme and
// delete option. Shows what the settings hold when it is opened;
// OK stores every value (and saves them; the proxy password goes to the
// credential store) and applies the theme at once, Cancel stores nothing.
// The combo boxes' items carry the keys the settings keep; their captions
// are translated.
class SettingsDlg : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDlg(SettingsStore &settings, QWidget *parent = nullptr);
    ~SettingsDlg() override;

public slots:
    void acceptfunc();
    void rejectedfunc();

private:
    // The note that the link to an HTTP proxy is plain, shown while an HTTP
    // or HTTPS proxy has a user name.
    void showProxyNote();

    SettingsStore &m_settings;
    QString m_proxyPassword;  // as the credential store gave it
    std::unique_ptr<settings::Ui_Dialog> ui;
};
