// Cost of the per-document work of a search and a read: rendering a "blocks"
// object as Markdown, matching it against a query, and cutting a window of it.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "documents/markdown.h"
#include "documents/search_match.h"
#include "documents/text_window.h"

namespace {

using nlohmann::json;
using ostrel::documents::RenderedDocument;

// A page with one note of `paragraphs` rich-text paragraphs of mixed scripts.
json page_blocks(int paragraphs) {
  json blocks = json::object();
  std::vector<std::string> children;
  for (int i = 0; i < paragraphs; ++i) {
    const std::string id = "p" + std::to_string(i);
    children.push_back(id);
    blocks[id] = {{"sys:flavour", "ostrel:paragraph"},
                  {"sys:children", json::array()},
                  {"prop:type", i % 10 == 0 ? "h2" : "text"},
                  {"prop:text",
                   {{"delta", json::array({{{"insert", "Paragraph " + std::to_string(i) + " of the ΟΔΟΣ report, "}},
                                           {{"insert", "with Straße and notes on the quarterly plan."}}})}}}};
  }
  blocks["note"] = {{"sys:flavour", "ostrel:note"}, {"sys:children", children}};
  blocks["page"] = {{"sys:flavour", "ostrel:page"}, {"prop:title", "Report"}, {"sys:children", {"note"}}};
  return blocks;
}

RenderedDocument rendered_page(int paragraphs) { return *ostrel::documents::render_blocks(page_blocks(paragraphs)); }

void BM_RenderBlocks(benchmark::State& state) {
  const json blocks = page_blocks(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ostrel::documents::render_blocks(blocks));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RenderBlocks)->Arg(100)->Arg(1000);

// A body miss: the title and the whole Markdown are lower-cased and scanned.
void BM_MatchDocumentMiss(benchmark::State& state) {
  const RenderedDocument document = rendered_page(static_cast<int>(state.range(0)));
  const std::string needle = *ostrel::documents::search_needle("STRASSE");
  for (auto _ : state) benchmark::DoNotOptimize(ostrel::documents::match_document("d", document, needle));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.markdown.size()));
}
BENCHMARK(BM_MatchDocumentMiss)->Arg(100)->Arg(1000);

void BM_TextWindow(benchmark::State& state) {
  const RenderedDocument document = rendered_page(1000);
  for (auto _ : state) benchmark::DoNotOptimize(ostrel::documents::text_window(document.markdown, 20000, 20000));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.markdown.size()));
}
BENCHMARK(BM_TextWindow);

}  // namespace
