// Fuzz target: arbitrary bytes read as a tool call's "arguments" and handed to the
// decoder of every tool that takes parameters. A value that decodes must survive its
// own JSON form, in memory and as written text, and decode to the same parameters;
// a refusal must be a non-empty message that survives being written as JSON text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "params/param_decoder.h"
#include "params/tool_params.h"
#include "support/json_writer.h"

namespace ostrel {

// The tagged form of a link target, which the shared value forms leave out; found by
// argument-dependent lookup from the record forms.
nlohmann::json value_json(const LinkTarget& target) {
  if (const auto* external = std::get_if<LinkTarget::External>(&target.variant)) {
    return {{"kind", "external"}, {"url", external->url}};
  }
  return {{"kind", "document"}, {"documentId", std::get<LinkTarget::Document>(target.variant).document_id}};
}

}  // namespace ostrel

namespace {

template <class P>
void check_decoder(const std::optional<nlohmann::json>& arguments) {
  auto decoded = ostrel::decode_parameters<P>(arguments);
  if (!decoded) {
    if (decoded.error().empty()) std::abort();
    const nlohmann::json text = "failed to deserialize parameters: " + decoded.error();
    if (nlohmann::json::parse(ostrel::write_json(text), nullptr, false) != text) std::abort();
    return;
  }
  const nlohmann::json form = ostrel::value_json(*decoded);
  auto again = ostrel::decode_parameters<P>(form);
  if (!again || !(*again == *decoded)) std::abort();

  const nlohmann::json reread = nlohmann::json::parse(ostrel::write_json(form), nullptr, false);
  if (reread.is_discarded()) std::abort();
  auto from_text = ostrel::decode_parameters<P>(reread);
  if (!from_text || !(*from_text == *decoded)) std::abort();
}

void check_all(const std::optional<nlohmann::json>& arguments) {
  check_decoder<ostrel::ListParams>(arguments);
  check_decoder<ostrel::ReadParams>(arguments);
  check_decoder<ostrel::SearchParams>(arguments);
  check_decoder<ostrel::CreateParams>(arguments);
  check_decoder<ostrel::CanvasParams>(arguments);
  check_decoder<ostrel::CreateDiagram>(arguments);
  check_decoder<ostrel::EditCanvas>(arguments);
  check_decoder<ostrel::DrawPen>(arguments);
  check_decoder<ostrel::EraseCanvas>(arguments);
  check_decoder<ostrel::ImportMedia>(arguments);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::json arguments = nlohmann::json::parse(text, nullptr, false);
  if (arguments.is_discarded()) return 0;
  check_all(arguments);
  return 0;
}
