/*
 * Builds a new document's block tree in one write transaction: a page, its surface and, when
 * with_note holds, a note with one paragraph. insert_block creates each block map with its system
 * fields, and the caller then adds the prop: fields to the maps it returns. Block ids come from
 * document_id plus fixed suffixes, and the children lists name those same ids, so the two must
 * stay in step.
 */
#include "storage/docs/build_document.h"

#include <optional>

#include "crdt/any.h"
#include "crdt/types/array.h"
#include "crdt/types/input.h"
#include "crdt/types/text.h"

namespace ostrel::storage {
namespace {

// The note's card on the canvas, as the desktop application lays out a new one.
void set_note_properties(const crdt::MapRef& note, crdt::TransactionMut& txn) {
  // These are fixed layout values, the same for every new note; nothing here reads the content to
  // size the card.
  note.insert(txn, "prop:xywh", "[100,100,800,300]");
  note.insert(txn, "prop:index", "a0");
  note.insert(txn, "prop:lockedBySelf", false);
  note.insert(txn, "prop:hidden", false);
  note.insert(txn, "prop:displayMode", "both");
  note.insert(txn, "prop:background", crdt::Any(crdt::Any::Map{{"dark", "#252525"}, {"light", "#ffffff"}}));
  const crdt::Any style(crdt::Any::Map{{"borderRadius", crdt::Any::integer(8)},
                                       {"borderSize", crdt::Any::integer(4)},
                                       {"borderStyle", "none"},
                                       {"shadowType", "--ostrel-note-shadow-box"}});
  note.insert(txn, "prop:wideboard", crdt::Any(crdt::Any::Map{{"collapse", false}, {"style", style}}));
}

}  // namespace

crdt::MapRef insert_block(const crdt::MapRef& blocks, crdt::TransactionMut& txn, std::string_view id,
                          std::string_view flavour, uint32_t version, const std::vector<std::string>& children) {
  std::vector<crdt::In> child_ids;
  child_ids.reserve(children.size());
  // Children are stored as plain string ids in a shared array, not as nested maps.
  for (const std::string& child : children) child_ids.emplace_back(crdt::Any(child));
  return blocks.insert(txn, id,
                       crdt::MapPrelim{{"sys:id", crdt::Any(id)},
                                       {"sys:flavour", crdt::Any(flavour)},
                                       {"sys:version", crdt::Any::integer(version)},
                                       {"sys:children", crdt::ArrayPrelim(std::move(child_ids))}});
}

Result<crdt::Doc> build_document(std::string_view document_id, std::string_view title, std::string_view content,
                                 Mode mode) {
  crdt::Doc doc;
  // Taken before the write transaction below: it opens and commits one of its own.
  const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
  const std::string id(document_id);
  // For id "d1" the blocks are "d1-page", "d1-surface", "d1-note" and "d1-text".
  const std::string page_id = id + "-page";
  const std::string surface_id = id + "-surface";
  const std::string note_id = id + "-note";
  const std::string text_id = id + "-text";
  // Only a wideboard with empty content skips the note. For example, a wideboard with content, or
  // any other mode with empty content, still gets the note and the paragraph.
  const bool with_note = !(mode == Mode::kWideboard && content.empty());
  {
    crdt::TransactionMut txn = doc.transact_mut();
    std::vector<std::string> page_children{surface_id};
    if (with_note) page_children.push_back(note_id);
    const crdt::MapRef page = insert_block(blocks, txn, page_id, "ostrel:page", 2, page_children);
    const crdt::MapRef surface = insert_block(blocks, txn, surface_id, "ostrel:surface", 5, {});
    std::optional<crdt::MapRef> note;
    std::optional<crdt::MapRef> paragraph;
    if (with_note) {
      note = insert_block(blocks, txn, note_id, "ostrel:note", 1, {text_id});
      paragraph = insert_block(blocks, txn, text_id, "ostrel:paragraph", 1, {});
    }
    // The title is stored as given, copied into its own text value rather than a plain string
    // field.
    page.insert(txn, "prop:title", crdt::TextPrelim(std::string(title)));
    surface.insert(txn, "prop:elements",
                   crdt::MapPrelim{{"type", crdt::Any(kNativeElementsType)}, {"value", crdt::MapPrelim{}}});
    if (with_note) {
      // note and paragraph were set exactly when with_note held above, so these dereferences are
      // of engaged optionals.
      set_note_properties(*note, txn);
      paragraph->insert(txn, "prop:type", "text");
      paragraph->insert(txn, "prop:text", crdt::TextPrelim(std::string(content)));
      paragraph->insert(txn, "prop:collapsed", false);
    }
  }
  // The write transaction ended with its scope above, before doc is returned.
  return doc;
}

}  // namespace ostrel::storage
