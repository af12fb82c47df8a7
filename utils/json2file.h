#pragma once
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

// Writes data in the configuration's written form (four-space indent, ASCII
// only, platform line ends, no line end after the closing brace). The file is
// replaced atomically. Throws std::runtime_error on failure.
void json2file(const QString &filename, const ordered_json &data);
// Reads and parses a UTF-8 JSON file. Throws std::runtime_error on failure.
ordered_json file2json(const QString &filename);

// Deepest nesting of arrays and objects that file2json accepts. The written
// form indents every level, so its size grows with the square of the depth;
// a deeper file is refused instead of being written back.
constexpr int kMaxJsonDepth = 100;
// file2json's parse of the bytes: throws std::runtime_error naming the reason
// (invalid UTF-8 or JSON, nesting beyond kMaxJsonDepth).
ordered_json bytes2json(const QByteArray &bytes);
