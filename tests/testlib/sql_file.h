// Direct SQLite access to a database file for tests and benchmarks: running
// statements and reading rows back as text, beside the program's own storage layer,
// so that what a test checks does not go through the code it checks.

#ifndef OSTREL_TESTS_TESTLIB_SQL_FILE_H_
#define OSTREL_TESTS_TESTLIB_SQL_FILE_H_

#include <filesystem>
#include <string>
#include <vector>

#include "support/error.h"

namespace ostrel::testlib {

// Rows of a query, each column as text: "NULL" for null, "x'..'" (lower-case hex)
// for a blob, SQLite's text form for a number.
using SqlRows = std::vector<std::vector<std::string>>;

// Runs one or more ';'-separated statements on db, creating the file when missing.
Result<void> exec_sql(const std::filesystem::path& db, const std::string& sql);

// The rows of sql with `bound` as its parameters 1..n, as text. Opens an existing file
// only, read-write so that a journal left by a killed writer is rolled back first (as
// any later writer would), and waits up to ten seconds for a lock. A step that fails
// fails the whole query.
Result<SqlRows> query_rows(const std::filesystem::path& db, const std::string& sql,
                           const std::vector<std::string>& bound = {});

// The first column of each row of query_rows joined by newlines; or the error's text.
std::string query_column_text(const std::filesystem::path& db, const std::string& sql,
                              const std::vector<std::string>& bound = {});

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_SQL_FILE_H_
