/*
 * Builds a Markdown pipe table from a table block's flat keys. table_ids collects row or column
 * ids from their ".order" keys and sorts them. table_row_cells looks up each row's cells by row
 * and column id. table_markdown writes the first row as header, then a "---" separator row, then
 * the remaining rows.
 */
#include "documents/table.h"

#include <algorithm>
#include <utility>

#include "documents/text.h"

namespace ostrel::documents {
namespace {

constexpr std::string_view kOrderSuffix = ".order";

// {"a", "b"} gives "| a | b |".
std::string row_line(const std::vector<std::string>& cells) {
  std::string line = "| ";
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += " | ";
    line += cells[i];
  }
  line += " |";
  return line;
}

// Keeps a cell from ending its column or breaking its row: "a|b", a line feed and "c" give
// "a\|b<br>c".
std::string escape_cell(const std::string& cell) {
  std::string out;
  out.reserve(cell.size());
  for (char c : cell) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

TableIds table_ids(const nlohmann::json& block, std::string_view prefix) {
  TableIds ids;
  if (!block.is_object()) return ids;
  std::vector<std::pair<std::string, std::string>> ordered;  // (order, id)
  const auto& members = block.get_ref<const nlohmann::json::object_t&>();
  // Keys are sorted, so the keys with the prefix form one run.
  for (auto it = members.lower_bound(prefix); it != members.end() && it->first.starts_with(prefix); ++it) {
    const std::string& key = it->first;
    // Only keys ending in ".order" name an id: "prop:rows.r1.order" yields "r1", and other keys
    // under the prefix are ignored.
    if (key.size() < prefix.size() + kOrderSuffix.size() || !key.ends_with(kOrderSuffix)) continue;
    ordered.emplace_back(text(it->second),
                         key.substr(prefix.size(), key.size() - prefix.size() - kOrderSuffix.size()));
  }
  // Orders compare as bytes, so "10" sorts before "9"; equal orders fall back to the id.
  std::sort(ordered.begin(), ordered.end());
  ids.reserve(ordered.size());
  for (auto& [order, id] : ordered) ids.push_back(std::move(id));
  return ids;
}

std::vector<std::string> table_row_cells(const nlohmann::json& block, std::string_view row, const TableIds& columns) {
  std::vector<std::string> cells;
  cells.reserve(columns.size());
  for (const std::string& column : columns) {
    std::string key = "prop:cells.";
    key += row;
    key += ':';
    key += column;
    key += ".text";
    const auto cell = block.find(key);
    // A missing cell is written empty, so each line has one cell per column.
    cells.push_back(cell == block.end() ? std::string() : escape_cell(text(*cell)));
  }
  return cells;
}

std::string table_markdown(const nlohmann::json& block) {
  const TableIds rows = table_ids(block, "prop:rows.");
  const TableIds columns = table_ids(block, "prop:columns.");
  // Without a row there is no header, and without a column no cell, so nothing is written.
  if (rows.empty() || columns.empty()) return {};
  std::string out = row_line(table_row_cells(block, rows[0], columns));
  out += '\n';
  out += row_line(std::vector<std::string>(columns.size(), "---"));
  for (size_t i = 1; i < rows.size(); ++i) {
    out += '\n';
    out += row_line(table_row_cells(block, rows[i], columns));
  }
  return out;
}

}  // namespace ostrel::documents
