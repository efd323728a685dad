// Fuzz target: a stored document, its snapshot and update rows, loaded the way the
// storage loader loads it and rendered as Markdown. The input is a sequence of blobs,
// each a two-byte little-endian length and that many bytes (the last one cut to what
// remains). A document that loads must render, page and match without fault, and be
// read as a workspace root (its registry) and as the properties document (a mode);
// the check that it renders, the piecewise text of its blocks and the canvas listing
// written element by element must agree with the rendering and the whole conversion.
// Its encoded state must decode and apply again. Crafted rows may contradict
// themselves (a gap filled by an item whose right origin comes later in its own
// client), and such a store reloads with blocks pending; so from the second load on
// the document must keep its clocks, its deletions and its rendering. Block
// boundaries may differ between loads, so bytes are not compared.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/element_json.h"
#include "canvas/element_listing.h"
#include "canvas/element_store.h"
#include "crdt/doc.h"
#include "crdt/id_set.h"
#include "crdt/state_vector.h"
#include "crdt/store.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/update.h"
#include "crdt/updates/encoder.h"
#include "documents/markdown.h"
#include "documents/root_json.h"
#include "documents/search_match.h"
#include "documents/text_window.h"
#include "storage/docs/active_pages.h"
#include "storage/docs/primary_mode.h"
#include "support/json_writer.h"
#include "support/text_chunks.h"

namespace {

std::vector<std::span<const uint8_t>> split_blobs(std::span<const uint8_t> input) {
  std::vector<std::span<const uint8_t>> blobs;
  while (input.size() >= 2) {
    const size_t length = std::min<size_t>(input[0] | (size_t{input[1]} << 8), input.size() - 2);
    blobs.push_back(input.subspan(2, length));
    input = input.subspan(2 + length);
  }
  return blobs;
}

crdt::Doc fresh_doc() {
  crdt::Options options = crdt::Options::with_random_ids();
  options.client_id = crdt::ClientID::from_number(1);
  return crdt::Doc(std::move(options));
}

// The loader's steps: every blob decoded and applied in one write transaction, in
// order; a blob that does not decode or apply refuses the document, and so do blocks
// or deletions left waiting when `whole`.
std::optional<crdt::Doc> load(const std::vector<std::span<const uint8_t>>& blobs, bool whole) {
  crdt::Doc doc = fresh_doc();
  {
    crdt::TransactionMut txn = doc.transact_mut();
    for (std::span<const uint8_t> blob : blobs) {
      auto update = crdt::Update::decode_v1(blob);
      if (!update) return std::nullopt;
      if (!txn.apply_update(std::move(*update))) return std::nullopt;
    }
    if (whole && (txn.store().pending_blocks || txn.store().pending_deletes)) return std::nullopt;
    txn.commit();
  }
  return doc;
}

std::vector<uint8_t> encode_state(const crdt::Doc& doc) {
  crdt::Transaction txn = doc.transact();
  return crdt::encode_state_diff_v1(txn, crdt::StateVector());
}

// What a read and a search do with a rendered document.
std::optional<crdt::Doc> reload(const std::vector<uint8_t>& state) {
  return load({std::span<const uint8_t>(state)}, false);
}

// Same clocks, deletions and rendering.
bool same_document(const crdt::Doc& a, const crdt::Doc& b) {
  {
    const crdt::Transaction first = a.transact();
    const crdt::Transaction second = b.transact();
    if (first.store().blocks.get_state_vector() != second.store().blocks.get_state_vector()) return false;
    if (crdt::DeleteSet::from_store(first.store().blocks) != crdt::DeleteSet::from_store(second.store().blocks)) {
      return false;
    }
  }
  const auto first = ostrel::documents::render(a);
  const auto second = ostrel::documents::render(b);
  if (first.has_value() != second.has_value()) return false;
  return !first || (first->markdown == second->markdown && first->warnings == second->warnings);
}

void use_rendering(const ostrel::documents::RenderedDocument& rendered) {
  const auto window = ostrel::documents::text_window(rendered.markdown, 3, 50);
  if (window.text.size() > rendered.markdown.size()) std::abort();
  auto needle = ostrel::documents::search_needle("a");
  if (!needle) std::abort();
  (void)ostrel::documents::match_document("doc", rendered, *needle);
}

// The canvas listing, written element by element, is the whole element map's JSON
// in layer order, and fails exactly when converting the whole map fails.
void check_element_listing(const crdt::Doc& doc) {
  const auto elements = ostrel::canvas::elements(doc);
  if (!elements) return;
  ostrel::TextChunks chunks;
  const auto count = ostrel::canvas::write_element_listing(doc, chunks);
  auto whole = ostrel::canvas::element_map_json(doc, *elements);
  if (count.has_value() != whole.has_value()) std::abort();
  if (!count) {
    if (count.error().chain() != whole.error().chain()) std::abort();
    return;
  }
  const auto index_of = [](const nlohmann::json& item) {
    const nlohmann::json& properties = item["properties"];
    if (!properties.is_object()) return std::string();
    const auto index = properties.find("index");
    return index != properties.end() && index->is_string() ? index->get<std::string>() : std::string();
  };
  nlohmann::json expected = nlohmann::json::array();
  for (auto& [id, properties] : whole->items()) expected.push_back({{"id", id}, {"properties", std::move(properties)}});
  std::stable_sort(expected.begin(), expected.end(),
                   [&](const nlohmann::json& a, const nlohmann::json& b) { return index_of(a) < index_of(b); });
  std::string text;
  std::move(chunks).move_into(text);
  if (*count != expected.size() || text != ostrel::write_json(expected)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto blobs = split_blobs(std::span<const uint8_t>(data, size));
  if (blobs.empty()) return 0;
  std::optional<crdt::Doc> doc = load(blobs, true);
  if (!doc) return 0;
  auto rendered = ostrel::documents::render(*doc);
  if (rendered) use_rendering(*rendered);
  // The check that needs no rendering fails exactly as rendering does, and the blocks'
  // text written piece by piece is the text of their whole conversion.
  const auto renders = ostrel::documents::check_renders(*doc);
  if (renders.has_value() != rendered.has_value()) std::abort();
  if (!renders && renders.error().chain() != rendered.error().chain()) std::abort();
  if (auto blocks = ostrel::documents::root_json(*doc, "blocks")) {
    std::string text;
    const auto written = ostrel::documents::write_root_json(*doc, "blocks", [&](std::string_view piece) {
      text += piece;
      return true;
    });
    if (!written || !*written || text != ostrel::write_json(*blocks)) std::abort();
  }
  check_element_listing(*doc);
  if (auto meta = ostrel::documents::root_json(*doc, "meta")) (void)ostrel::storage::active_pages(*meta);
  // The modes shared between calls are the ones read one at a time.
  if (ostrel::storage::PrimaryModes(doc).of("doc") != ostrel::storage::primary_mode(doc, "doc")) std::abort();

  std::optional<crdt::Doc> second = reload(encode_state(*doc));
  if (!second) std::abort();
  std::optional<crdt::Doc> third = reload(encode_state(*second));
  if (!third || !same_document(*second, *third)) std::abort();
  return 0;
}
