#pragma once
// What one write of the run journal adds, as two records of bytes: the rows
// found (each message's texts once, then the values it gave, in order) and
// the figures of the values that changed (with all their names). One record
// a write instead of a table row a value: the journal's cost stays with the
// few writes a second, not with the many values.
//
// Numbers are LEB128 varints (signed ones zig-zag encoded), texts their
// UTF-8 bytes after their length, an absent header a 0 where a present one
// writes its length plus one. Reading checks every length and number against
// what is left: a record that does not read whole is damaged.
#include "mail/extract/contacts.h"
#include "mail/extract/runreport.h"

#include <QByteArray>
#include <functional>
#include <vector>

namespace extract::journalrecord {

// Appends the rows found, in order: a run of rows sharing one message's
// texts (label, headers, body start) is written as one group.
void putFound(QByteArray &out, const std::vector<FoundItem> &found);
// Appends one value's figures and names (in the order first seen).
void putFigures(QByteArray &out, int index, const ValueFigures &figures,
                const std::vector<contacts::FigureBook::NameCount> &names);

// Reads rows back, appended to `out` (their figures left empty); false when
// the record is damaged.
bool readFound(const QByteArray &in, std::vector<FoundItem> &out);
// Reads figures back, each handed to `take` (which may refuse it: false
// stops the reading as damaged); false when the record is damaged.
using TakeFigures = std::function<bool(int index, const ValueFigures &figures,
                                       std::vector<contacts::FigureBook::NameCount> names)>;
bool readFigures(const QByteArray &in, const TakeFigures &take);

} // namespace extract::journalrecord
