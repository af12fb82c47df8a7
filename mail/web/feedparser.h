#pragma once
// Reading the maker's documents feed (RSS 2.0 shape: root / channel / item).
#include "mail/web/siteinfodata.h"
#include "mail/web/siteinfo.h" // version_needs_upgrade, doclink_rich_text for the window

#include <QString>
#include <QVector>

constexpr int kMaxFeedDocs = 10;

// The first ten `item` elements that are children of `channel` children of
// the root element (whatever the root is called), in document order across
// all channels; only elements in no namespace count. For each, the text of
// its first `title` child and of its first `link` child: the character data
// before that element's first child element, entities and CDATA resolved,
// nothing trimmed; no character data gives an absent value. Items after the
// tenth are never looked at, but the whole document must be well-formed.
// Throws std::runtime_error on a document that is not well-formed and on an
// item among the first ten without a `title` or `link` child element.
QVector<DocLink> parse_feed(const QString &xml);
