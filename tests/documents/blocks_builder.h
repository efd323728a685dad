// Builders of small "blocks" objects for rendering tests.

#ifndef OSTREL_TESTS_DOCUMENTS_BLOCKS_BUILDER_H_
#define OSTREL_TESTS_DOCUMENTS_BLOCKS_BUILDER_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::documents::testing {

// One block map: its flavour, children and the given "prop:" members.
inline nlohmann::json block(const std::string& flavour, nlohmann::json props = nlohmann::json::object(),
                            const std::vector<std::string>& children = {}) {
  nlohmann::json b = std::move(props);
  b["sys:flavour"] = flavour;
  b["sys:children"] = children;
  return b;
}

// A "blocks" object with the page root "page" titled `title` over `children`, plus
// `others` (an object of id to block).
inline nlohmann::json page_with(const std::vector<std::string>& children,
                                nlohmann::json others = nlohmann::json::object(), nlohmann::json title = "T") {
  nlohmann::json blocks = std::move(others);
  blocks["page"] = block("ostrel:page", {{"prop:title", std::move(title)}}, children);
  return blocks;
}

}  // namespace ostrel::documents::testing

#endif  // OSTREL_TESTS_DOCUMENTS_BLOCKS_BUILDER_H_
