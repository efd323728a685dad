// Markdown of a table block, whose rows, columns and cells are stored flat as
// "prop:rows.{id}.order", "prop:columns.{id}.order" and "prop:cells.{row}:{column}.text".

#ifndef OSTREL_DOCUMENTS_TABLE_H_
#define OSTREL_DOCUMENTS_TABLE_H_

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::documents {

using TableIds = std::vector<std::string>;

// The row or column ids under `prefix` ("prop:rows." or "prop:columns."), sorted by
// the bytes of their order text, then of the id.
TableIds table_ids(const nlohmann::json& block, std::string_view prefix);

// The cell texts of row `row`, one per column in order, with "|" escaped and line
// feeds as "<br>".
std::vector<std::string> table_row_cells(const nlohmann::json& block, std::string_view row, const TableIds& columns);

// The pipe table of the block, the first row as header; empty without rows or columns.
std::string table_markdown(const nlohmann::json& block);

}  // namespace ostrel::documents

#endif  // OSTREL_DOCUMENTS_TABLE_H_
