/*
 * Turns the JSON form of a document's "blocks" map into Markdown. render_blocks finds the single
 * page block and walks the child id lists depth first from it. It appends each block's block_part,
 * separated by blank lines. block_part picks a formatter by "sys:flavour" and adds to a shared
 * sorted warning set. check_renders repeats render's failure checks on the CRDT store without
 * converting anything.
 */
#include "documents/markdown.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "crdt/any.h"
#include "crdt/doc.h"
#include "crdt/fault.h"
#include "crdt/out.h"
#include "crdt/transaction.h"
#include "crdt/types/branch_json.h"
#include "crdt/types/map.h"
#include "documents/root_json.h"
#include "documents/surface.h"
#include "documents/table.h"
#include "documents/text.h"
#include "documents/unicode_text.h"

namespace ostrel::documents {
namespace {

constexpr size_t kMaxDepth = 100;

constexpr std::string_view kPageFlavour = "ostrel:page";
constexpr std::string_view kEmbedPrefix = "ostrel:embed-";

constexpr std::string_view kDuplicateWarning = "Duplicate/cyclic block references were skipped.";
constexpr std::string_view kMissingWarning = "Missing block: ";
constexpr std::string_view kNestingWarning = "Nesting beyond 100 levels was omitted.";
constexpr std::string_view kImageWarning =
    "Images/attachments have labels only; no OCR or binary content is returned.";
constexpr std::string_view kDatabaseWarning =
    "Database row text is included; typed properties and view layouts are not fully rendered.";
constexpr std::string_view kUnsupportedWarning = "Best-effort extraction for unsupported block: ";

using Warnings = std::set<std::string, std::less<>>;

std::string concat(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out += a;
  out += b;
  return out;
}

// The heading level of "h1".."h6", else 0.
int heading_level(std::string_view type) {
  // Anything but exactly "h" then a digit 1 to 6 is 0, so "h3" gives 3 while "h7", "H1" and "h10"
  // stay paragraphs.
  if (type.size() != 2 || type[0] != 'h' || type[1] < '1' || type[1] > '6') return 0;
  return type[1] - '0';
}

// Prefixes each line with "> " and drops a CR before its LF, so "a\r\n\nb" becomes "> a", "> " and
// "> b"; a trailing line feed adds no empty quote line.
std::string quote(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) {
      end = text.size();
    } else if (end > start && text[end - 1] == '\r') {
      --end;
    }
    if (!out.empty()) out += '\n';
    out += "> ";
    out += text.substr(start, end - start);
    start = next;
  }
  return out;
}

// A heading type gets that many "#" signs, "quote" becomes a block quote, and any other or missing
// type leaves the body unchanged.
std::string paragraph(const nlohmann::json& block, std::string body) {
  const std::string type = text(member(block, "prop:type"));
  if (const int level = heading_level(type); level > 0) {
    std::string out(static_cast<size_t>(level), '#');
    out += ' ';
    out += body;
    return out;
  }
  if (type == "quote") return quote(body);
  return body;
}

std::string list_item(const nlohmann::json& block, std::string_view body) {
  const std::string type = text(member(block, "prop:type"));
  std::string_view marker = "-";
  if (type == "numbered") {
    marker = "1.";
  } else if (type == "todo") {
    const nlohmann::json& checked = member(block, "prop:checked");
    marker = checked.is_boolean() && checked.get<bool>() ? "- [x]" : "- [ ]";
  }
  std::string out(marker);
  out += ' ';
  out += body;
  return out;
}

// The fence is one backtick longer than the body's longest backtick run and at least three long,
// so the body cannot close it: a body holding "````" gets five.
std::string code(const nlohmann::json& block, std::string_view body) {
  size_t longest = 0;
  size_t run = 0;
  for (char c : body) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(std::max<size_t>(longest, 2) + 1, '`');
  std::string out = fence;
  out += code_language(text(member(block, "prop:language")));
  out += '\n';
  out += body;
  out += '\n';
  out += fence;
  return out;
}

// A URL wins over a page id; with neither, the title alone is returned, possibly empty.
std::string link_card(const nlohmann::json& block, std::string title) {
  const std::string url = text(member(block, "prop:url"));
  if (!url.empty()) return "[" + title + "](" + url + ")";
  const std::string page = text(member(block, "prop:pageId"));
  if (!page.empty()) return "[Embedded document: " + page + "]";
  return title;
}

// The Markdown part of one block; empty when the block shows nothing.
std::string block_part(const nlohmann::json& block, Warnings& warnings) {
  const std::string flavour = text(member(block, "sys:flavour"));
  std::string body = text(member(block, "prop:text"));
  std::string title = text(member(block, "prop:title"));

  // The page title is already the top heading and these containers show nothing of their own;
  // their children are still visited.
  if (flavour == "ostrel:page" || flavour == "ostrel:note" || flavour == "ostrel:wideboard-text") return {};
  if (flavour == "ostrel:paragraph") return paragraph(block, std::move(body));
  if (flavour == "ostrel:list") return list_item(block, body);
  if (flavour == "ostrel:code") return code(block, body);
  if (flavour == "ostrel:latex") return "$$\n" + text(member(block, "prop:latex")) + "\n$$";
  if (flavour == "ostrel:divider") return "---";
  if (flavour == "ostrel:image" || flavour == "ostrel:attachment") {
    warnings.emplace(kImageWarning);
    return "[" + flavour + ": " + text(member(block, "prop:caption")) + "; blob: " +
           text(member(block, "prop:sourceId")) + "]";
  }
  if (flavour == "ostrel:database") {
    warnings.emplace(kDatabaseWarning);
    return "## " + title;
  }
  if (flavour == "ostrel:table") return table_markdown(block);
  if (flavour == "ostrel:frame") return title.empty() ? std::string() : "## " + title;
  if (flavour == "ostrel:surface") return surface(member(block, "prop:elements"));
  if (flavour == "ostrel:bookmark" || flavour.starts_with(kEmbedPrefix)) return link_card(block, std::move(title));
  // Unknown flavours keep their title and text, trimmed, so a block with neither adds only the
  // warning.
  warnings.insert(concat(kUnsupportedWarning, flavour));
  return std::string(trim_white_space(title + "\n" + body));
}

// A block id viewing a key or child string of the blocks JSON, and its depth, the page root being
// 0.
struct Pending {
  std::string_view id;
  size_t depth;
};

}  // namespace

// Keeps only the listed ASCII characters, so no space, backtick or line break reaches the fence
// line: "C++ (17)" becomes "C++17".
std::string code_language(std::string_view language) {
  std::string tag;
  for (char c : language) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                      c == '-' || c == '_';
    if (keep) tag += c;
  }
  return tag;
}

// Errors of root_json, such as a missing root or content too deep to convert, are returned before
// any rendering.
Result<RenderedDocument> render(const crdt::Doc& doc) {
  Result<nlohmann::json> blocks = root_json(doc, "blocks");
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  return render_blocks(*blocks);
}

Result<void> check_renders(const crdt::Doc& doc) {
  const crdt::Transaction txn = doc.transact();
  const crdt::BranchPtr root = txn.store().get_root_type("blocks");
  if (root == nullptr) return fail("Missing Yjs map: blocks");
  size_t roots = 0;
  // A crdt::Fault from the depth check or the visit becomes the error message, as in root_json.
  try {
    crdt::check_json_depth(root, crdt::TypeKind::kMap, txn);
    // A page root is a block whose JSON is an object with that "sys:flavour"; only
    // a shared map or a plain value can read as an object.
    crdt::visit_map_entries(root, [&](std::string_view, const crdt::Out* block) {
      if (block == nullptr) return;
      nlohmann::json flavour;
      if (block->kind() == crdt::Out::Kind::kMap) {
        const std::optional<crdt::Out> value = crdt::MapRef(block->as_branch()).get(txn, "sys:flavour");
        if (value) flavour = crdt::out_to_json_value(*value, txn);
      } else if (const crdt::Any* plain = block->as_any()) {
        if (const crdt::Any* value = plain->get("sys:flavour")) flavour = crdt::any_to_json_value(*value);
      }
      if (flavour.is_string() && flavour.get_ref<const std::string&>() == kPageFlavour) ++roots;
    });
  } catch (const crdt::Fault& fault) {
    return fail(fault.what());
  }
  // Zero or several page roots fail with the same message as render_blocks.
  if (roots != 1) return fail("Unsupported document: expected one Ostrel page root");
  return {};
}

Result<RenderedDocument> render_blocks(const nlohmann::json& blocks) {
  // Null when blocks is not an object; then no root is found and the call fails.
  const nlohmann::json::object_t* entries = blocks.get_ptr<const nlohmann::json::object_t*>();
  const std::string* root_id = nullptr;
  const nlohmann::json* root = nullptr;
  size_t roots = 0;
  if (entries != nullptr) {
    for (const auto& [id, block] : *entries) {
      const nlohmann::json& flavour = member(block, "sys:flavour");
      if (flavour.is_string() && flavour.get_ref<const std::string&>() == kPageFlavour) {
        ++roots;
        root_id = &id;
        root = &block;
      }
    }
  }
  if (roots != 1) return fail("Unsupported document: expected one Ostrel page root");

  RenderedDocument rendered;
  rendered.title = std::string(trim_white_space(text(member(*root, "prop:title"))));
  if (rendered.title.empty()) rendered.title = "Untitled";
  // The page's own block_part is empty, so the title appears only in this heading.
  rendered.markdown = "# " + rendered.title;

  Warnings warnings;
  std::set<std::string_view> seen;
  // The ids point into `blocks`, which outlives the traversal.
  std::vector<Pending> stack{{*root_id, 0}};
  while (!stack.empty()) {
    const Pending next = stack.back();
    stack.pop_back();
    // Ids are marked seen before lookup, so missing ids count in block_count and a repeated or
    // cyclic reference is skipped.
    if (!seen.insert(next.id).second) {
      warnings.emplace(kDuplicateWarning);
      continue;
    }
    // entries is non-null here, since exactly one root was found in it.
    const auto found = entries->find(next.id);
    if (found == entries->end()) {
      warnings.insert(concat(kMissingWarning, next.id));
      continue;
    }
    const nlohmann::json& block = found->second;
    if (std::string part = block_part(block, warnings); !part.empty()) {
      rendered.markdown += "\n\n";
      rendered.markdown += part;
    }
    const nlohmann::json& children = member(block, "sys:children");
    if (!children.is_array()) continue;
    // Blocks at depth 100 still render but their children are dropped, warned about only if there
    // were any.
    if (next.depth >= kMaxDepth) {
      if (!children.empty()) warnings.emplace(kNestingWarning);
      continue;
    }
    // Pushing in reverse makes the stack pop children in array order, giving document order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (it->is_string()) stack.push_back(Pending{it->get_ref<const std::string&>(), next.depth + 1});
    }
  }
  rendered.warnings.assign(warnings.begin(), warnings.end());
  rendered.block_count = seen.size();
  return rendered;
}

}  // namespace ostrel::documents
