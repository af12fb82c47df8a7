#pragma once
// Records that the workers send to the main window through queued signals.
#include "mail/extract/records.h"
#include "mail/web/records.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

struct LoginResult {
    QString status;       // "ok" or "bad"
    QStringList labels;   // label names as SELECT sends them, server order; empty on "bad"
    QStringList display;  // the same labels decoded for display (modified UTF-7 undone)
    std::optional<imap::Failure> failure = std::nullopt;  // "bad": why connecting, logging in or listing failed
};

Q_DECLARE_METATYPE(LoginResult)
Q_DECLARE_METATYPE(ProgressInfo)
Q_DECLARE_METATYPE(FoundItem)
Q_DECLARE_METATYPE(FinishResult)
Q_DECLARE_METATYPE(SiteInfo)

// Registers the records with the meta-type system (queued connections need it).
void registerRecordTypes();
