#pragma once
// The modes of sorvadel-bench. Each mode gets the arguments after its name
// and returns the process exit status.
#include <QStringList>

namespace bench {

struct Mode {
    const char *name;
    const char *usage; // one line, arguments after the mode name
    int (*run)(const QStringList &args);
};

// match: one data-kind matcher over a text file, beside PCRE2-JIT and Python.
int runMatch(const QStringList &args);

// extract: the extraction worker against an IMAP server, messages/s and peak memory.
int runExtract(const QStringList &args);

// read: the message reader over one label, whole and lean from given sizes.
int runRead(const QStringList &args);
// parse: message reading alone over a folder of message files, CPU per message.
int runParse(const QStringList &args);
// journal: the run journal's cost at a scan's pace, beside the same rows written the plain way.
int runJournal(const QStringList &args);

} // namespace bench
