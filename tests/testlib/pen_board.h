// Boards of pen strokes for tests and benchmarks: the strokes of a pen call, and a
// wideboard document holding them, written through a storage handle before any
// server runs.

#ifndef OSTREL_TESTS_TESTLIB_PEN_BOARD_H_
#define OSTREL_TESTS_TESTLIB_PEN_BOARD_H_

#include <filesystem>
#include <string>

#include "params/drawing_params.h"
#include "support/error.h"

namespace ostrel::testlib {

// `strokes` horizontal strokes "pen0", "pen1", ... of `points` points each, 4 units
// apart along a stroke and 10 units between strokes.
DrawPen pen_strokes(const std::string& workspace_id, const std::string& document_id, int strokes, int points);

// Creates the wideboard document_id in workspace_id under data_dir and draws
// pen_strokes on it, each in one write; the first failure's error otherwise.
Result<void> store_pen_board(const std::filesystem::path& data_dir, const std::string& workspace_id,
                             const std::string& document_id, int strokes, int points);

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_PEN_BOARD_H_
