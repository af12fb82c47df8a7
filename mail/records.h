#pragma once
// Records that the workers send to the main window through queued signals.
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

struct LoginResult {
    QString status;       // "ok" or "bad"
    QStringList labels;   // label names as SELECT sends them, server order; empty on "bad"
    QStringList display;  // the same labels decoded for display (modified UTF-7 undone)
};

struct ProgressInfo {
    QString subject;  // first 30 code points of Subject + "..."
    QString from;
    QString to;
    QString id;       // 1-based position in the label, decimal
    QString total;    // message count of the label, decimal
    // Beyond the status line: where the run stands, for the progress bar.
    int labelIndex = 0;   // 1-based index of the current label
    int labelCount = 0;
    int found = 0;        // values reported so far in the run
};

struct FoundItem {
    QString data;
    QString label;
    QString subject;
    QString from;
    QString to;
    QString cc;
    QString bcc;
    QString body;     // first 150 code points of the body text + "..."
};

struct FinishResult {
    QString status;   // "ok" or "bad"
    QString message;  // empty on "ok"; translated login-failure text on "bad"
};

struct DocLink {
    std::optional<QString> title;
    std::optional<QString> link;
};

struct SiteInfo {
    bool need_upgrade = false;
    QString serverversion;
    QVector<DocLink> doclist;
};

Q_DECLARE_METATYPE(LoginResult)
Q_DECLARE_METATYPE(ProgressInfo)
Q_DECLARE_METATYPE(FoundItem)
Q_DECLARE_METATYPE(FinishResult)
Q_DECLARE_METATYPE(SiteInfo)

// Registers the records with the meta-type system (queued connections need it).
void registerRecordTypes();
