// Markdown rendering of a document's block tree, read from the JSON form of its
// "blocks" map. Best-effort: content that cannot be rendered faithfully becomes
// plain text plus a warning; only a missing or ambiguous page root fails.

#ifndef OSTREL_DOCUMENTS_MARKDOWN_H_
#define OSTREL_DOCUMENTS_MARKDOWN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace crdt {
class Doc;
}

namespace ostrel::documents {

struct RenderedDocument {
  std::string title;                  // trimmed page title, or "Untitled"
  std::string markdown;               // the parts joined by blank lines, title heading first
  std::vector<std::string> warnings;  // each once, in byte order
  uint64_t block_count = 0;           // distinct ids taken from the traversal, missing ones included
};

// Renders the document's "blocks" root map (read once as JSON); fails with the
// error of root_json or of render_blocks. REQUIRES: no transaction open on `doc`.
Result<RenderedDocument> render(const crdt::Doc& doc);

// What render(doc) would fail with, found without converting or rendering anything:
// for callers that only need to know that a document renders.
// REQUIRES: no transaction open on `doc`.
Result<void> check_renders(const crdt::Doc& doc);

// Renders the "blocks" object of a document. Fails only with "Unsupported document:
// expected one Ostrel page root" when not exactly one block has the flavour
// "ostrel:page".
Result<RenderedDocument> render_blocks(const nlohmann::json& blocks);

// The fence tag of a code block: the ASCII letters, digits, "+", "-" and "_" of
// `language`, in order.
std::string code_language(std::string_view language);

}  // namespace ostrel::documents

#endif  // OSTREL_DOCUMENTS_MARKDOWN_H_
