#pragma once
// What the main window makes of a SiteInfo: the upgrade decision and the rich
// text of one documents-panel label. Feed texts come from outside, so they are
// escaped and only web links become clickable.
#include "mail/web/siteinfodata.h"

#include <QString>

// True when the fetched version text names another version than `own`.
// Blanks and line breaks around the fetched text do not count; a text that is
// not a version number (digits and dots, e.g. an error page served with
// status 200) never asks for an upgrade.
bool version_needs_upgrade(const QString &fetched, const QString &own);

// True for an http or https address with a host, the only links the panel
// makes clickable.
bool is_web_link(const QString &link);

// One documents-panel label: a one-row table with the document icon and the
// title, the title linked to `link` when that is a web link. The title is
// escaped (markup shows as itself), the link escaped inside its attribute; an
// absent title reads "None".
QString doclink_rich_text(const DocLink &doc);
