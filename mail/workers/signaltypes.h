#pragma once
// Records that the workers send to the main window through queued signals.
#include "mail/extract/runreport.h"
#include "mail/web/siteinfodata.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct LoginResult {
    bool ok = false;      // logged in and listed
    QStringList labels;   // label names as SELECT sends them, server order; empty when not ok
    QStringList display;  // the same labels decoded for display (modified UTF-7 undone)
    std::optional<imap::Failure> failure = std::nullopt;  // not ok: why connecting, logging in or listing failed
    // Per label, in the order of `labels` (shorter lists: the rest unknown):
    // how many messages it holds, where the server said; and whether it can
    // be opened at all (a folder marked \Noselect or \NonExistent cannot).
    std::vector<std::optional<quint32>> messages = {};
    std::vector<bool> selectable = {};
};

Q_DECLARE_METATYPE(LoginResult)
Q_DECLARE_METATYPE(ProgressInfo)
Q_DECLARE_METATYPE(FoundItem)
using FiguresUpdates = std::vector<FiguresUpdate>;
Q_DECLARE_METATYPE(FiguresUpdates)
Q_DECLARE_METATYPE(FinishResult)
Q_DECLARE_METATYPE(SiteInfo)

// Registers the records with the meta-type system (queued connections need it).
void registerRecordTypes();
