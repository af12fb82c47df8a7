#pragma once
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

// Writes data in the configuration's written form (four-space indent, ASCII
// only, platform line ends, no line end after the closing brace). The file is
// replaced atomically, by a file only its owner can read or write (0600) from
// its creation on. Throws std::runtime_error on failure.
void json2file(const QString &filename, const ordered_json &data);
// Takes every permission of group and others off an existing file (a
// configuration file written before it was kept owner-only). False when the
// file's mode could not be changed.
bool keep_owner_only(const QString &filename);
// Reads and parses a UTF-8 JSON file. Throws std::runtime_error on failure.
ordered_json file2json(const QString &filename);

// Deepest nesting of arrays and objects that file2json accepts. The written
// form indents every level, so its size grows with the square of the depth;
// a deeper file is refused instead of being written back.
constexpr int kMaxJsonDepth = 100;
// file2json's parse of the bytes: throws std::runtime_error naming the reason
// (invalid UTF-8 or JSON, nesting beyond kMaxJsonDepth).
ordered_json bytes2json(const QByteArray &bytes);
