#pragma once
#include <QDialog>
#include <memory>

namespace about {
class Ui_Dialog;
}

// Maker line with the current year, version, product, thanks and legal notice;
// the maker line's tooltip names the program, user data and working folders.
class AboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit AboutDlg(QWidget *parent = nullptr);
    ~AboutDlg() override;

private:
    std::unique_ptr<about::Ui_Dialog> ui;
};
